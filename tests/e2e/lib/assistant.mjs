// The assistant's side panel, driven as a user drives it.
import { waitFor } from './webdriver.mjs';

const exists = (s, css) => s.execute('return !!document.querySelector(arguments[0]);', css);

/** Opens the side panel from its edge button unless it is open. */
export async function openAiPanel(s) {
  if (await exists(s, '[data-testid=ai-side-panel]')) return;
  await s.execute("document.querySelector('[data-testid=ai-edge-button]').click();");
  await waitFor(() => exists(s, '[data-testid=ai-side-panel]'), { message: 'the side panel' });
}

/** Types a message into the panel and sends it with Enter. */
export async function sendToAssistant(s, message) {
  const input = await s.find('[data-testid=ai-input]');
  await waitFor(() => s.execute('return !document.querySelector("[data-testid=ai-input]").disabled;'), { message: 'input enabled' });
  await s.type(input, message);
  await s.type(input, '\uE007');
}

/** The text of the assistant's last message, or null. */
export const lastAssistantText = (s) =>
  s.execute(`const all = document.querySelectorAll('[data-testid=ai-message][data-role=assistant] [data-testid=ai-message-text]');
             return all.length ? all[all.length - 1].textContent : null;`);

/** Waits until the assistant's last message reads `expected`. */
export function waitForAssistantReply(s, expected, timeout = 15000) {
  return waitFor(async () => {
    const last = await lastAssistantText(s);
    if (last !== expected) throw new Error(`last reply: ${last}`);
    return true;
  }, { message: `reply ${expected}`, timeout });
}
