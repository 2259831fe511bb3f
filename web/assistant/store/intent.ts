// What the user asks for, by keywords, and the task draft inside the model's text.
import { normalizeTaskDraft } from '../model/normalize';
import type { AiIntent, TaskDraft } from '../model/types';

export const BREAKDOWN_KEYWORDS = [
  '拆解', '分解', '拆分', '拆成', '分成', '拆为', '拆', '拆分成', '拆开来', 'break down', '拆分任务', '拆步骤',
] as const;

export const SCHEDULE_KEYWORDS = [
  '排程', '安排', '今天怎么过', '今天计划', '今天安排', '帮我排', '排一下', '规划', '日程', '计划一下',
  'schedule', 'plan', '今天做什么', '怎么安排',
] as const;

export function detectAiIntent(text: string): AiIntent {
  const lower = text.toLowerCase();
  if (BREAKDOWN_KEYWORDS.some((k) => lower.includes(k))) return 'breakdown';
  if (SCHEDULE_KEYWORDS.some((k) => lower.includes(k))) return 'schedule';
  return 'parse';
}

function draftFrom(json: string): TaskDraft | null {
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value) || !('title' in value)) return null;
  return normalizeTaskDraft(value);
}

const CODE_BLOCK = /```json\s*([\s\S]*?)```/;

/**
 * The draft in the model's text: the whole text as JSON, else the first ```json
 * block, else the rightmost balanced brace block holding a title.
 */
export function extractTaskDraft(text: string): TaskDraft | null {
  if (!text || !text.trim()) return null;
  const trimmed = text.trim();

  const whole = draftFrom(trimmed);
  if (whole) return whole;

  const block = CODE_BLOCK.exec(trimmed);
  if (block) {
    const fromBlock = draftFrom(block[1].trim());
    if (fromBlock) return fromBlock;
  }

  let depth = 0;
  let end = -1;
  for (let i = trimmed.length - 1; i >= 0; i--) {
    const c = trimmed[i];
    if (c === '}') {
      if (depth === 0) end = i;
      depth += 1;
    } else if (c === '{' && depth > 0) {
      depth -= 1;
      if (depth === 0 && end >= 0) {
        const candidate = draftFrom(trimmed.slice(i, end + 1));
        if (candidate) return candidate;
        end = -1;
      }
    }
  }
  return null;
}
