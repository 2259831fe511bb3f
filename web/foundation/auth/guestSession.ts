// The session of a guest who has just signed in to an account: kept aside
// until the guest's data has reached the account, since what the guest keeps
// at the service (reminders, dependencies, history) is read with it.
import { ApiClient } from '../api/client';
import { SERVICE_ORIGIN } from '../config';
import { createStorage, type AsyncStorage } from '../storage';
import { endSessionAtService } from './signOut';

function storageOf(guestId: string): AsyncStorage {
  return createStorage(`guest-session:${encodeURIComponent(guestId)}`);
}

function clientOf(guestId: string): ApiClient {
  return new ApiClient({ baseURL: SERVICE_ORIGIN, tokenStorage: storageOf(guestId) });
}

/** Keeps the guest's tokens for its data's way into the account. */
export async function keepGuestSession(guestId: string, accessToken: string | null, refreshToken: string | null): Promise<void> {
  if (!accessToken || !refreshToken) return;
  await clientOf(guestId).setTokens(accessToken, refreshToken, guestId);
}

/** A client signed in as the guest, or null when its session was not kept. */
export async function guestSessionClient(guestId: string): Promise<ApiClient | null> {
  const client = clientOf(guestId);
  return (await client.getAccessToken()) ? client : null;
}

/** The guest's data has arrived: its session ends, here and at the service. */
export async function endGuestSession(guestId: string): Promise<void> {
  const client = clientOf(guestId);
  const refreshToken = await client.getRefreshToken();
  await client.clearTokens();
  await endSessionAtService(refreshToken);
}
