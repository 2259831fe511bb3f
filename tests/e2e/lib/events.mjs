// Records native events in the page of the current window.
export async function recordEvents(session, names) {
  await session.run(
    `window.__events = window.__events || [];
     for (const name of args[0]) {
       await window.__QUILLET_IPC__.invoke('plugin:event|listen', { event: name });
       window.__QUILLET_IPC__.subscribe(name, (payload) => window.__events.push({ event: name, payload }));
     }`,
    names,
  );
}

export function recordedEvents(session) {
  return session.execute('return window.__events || [];');
}
