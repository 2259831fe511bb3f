// fetch() over the native HTTP client ("plugin:http|..."). Placeholder until
// the streaming client lands.
export async function fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  void input;
  void init;
  throw new Error('native HTTP client not available yet');
}
