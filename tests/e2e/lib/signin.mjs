// Signs the page in as a given e-mail address without the sign-in dialog:
// the code comes from the stand-in service's outbox (test control), and the
// tokens go into the page's storage before it restarts.
import { SERVICE_ORIGIN } from './app.mjs';
import { waitFor } from './webdriver.mjs';

/** POST to the stand-in service without a token; returns the envelope's data. */
export async function servicePost(apiPath, body) {
  const res = await fetch(`${SERVICE_ORIGIN}${apiPath}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const envelope = await res.json();
  if (envelope.code !== 200) throw new Error(`POST ${apiPath}: ${envelope.code} ${envelope.message}`);
  return envelope.data;
}

/** Signs in `email` by e-mail code, reloads the page on the board with the tokens, and returns the access token. */
export async function signInPage(s, email) {
  await servicePost('/api/v1/auth/email/send-code', { email });
  const mail = await (await fetch(`${SERVICE_ORIGIN}/test/outbox/latest?email=${encodeURIComponent(email)}`)).json();
  const login = await servicePost('/api/v1/auth/email/login', { email, code: mail.data.code, deviceId: 'e2e-signin' });
  await s.execute(
    `localStorage.setItem('web:quillet_access_token', JSON.stringify(arguments[0]));
     localStorage.setItem('web:quillet_refresh_token', JSON.stringify(arguments[1]));
     location.hash = '#/';
     setTimeout(() => location.reload(), 50);`,
    login.accessToken,
    login.refreshToken,
  );
  await waitFor(async () => {
    const stored = await s.execute("return localStorage.getItem('quillet-auth-web');").catch(() => null);
    return JSON.parse(stored ?? 'null')?.state?.user?.email === email;
  }, { message: `signed in as ${email}`, timeout: 20000 });
  return login.accessToken;
}
