// Where the assistant keeps an account's conversation.
import { accountKey } from '../../foundation/storage';

/** The conversation of one account is kept under this key followed by ":" and the account's id. */
export const AI_MESSAGES_KEY = 'quillet:ai-messages';

export function aiMessagesKey(accountId: string): string {
  return accountKey(AI_MESSAGES_KEY, accountId);
}
