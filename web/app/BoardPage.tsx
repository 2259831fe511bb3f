// The task board with the assistant's pieces handed in: the schedule button
// beside its title, the side panel and the first-use guide over it.
import { AiGuide } from '../assistant/panel/AiGuide';
import { AiSidePanel } from '../assistant/panel/AiSidePanel';
import { SmartScheduleButton } from '../assistant/schedule/SmartScheduleButton';
import { TaskBoard } from '../tasks/board/TaskBoard';

export function BoardPage() {
  return (
    <TaskBoard
      titleExtras={<SmartScheduleButton />}
      overlays={
        <>
          <AiSidePanel />
          <AiGuide />
        </>
      }
    />
  );
}
