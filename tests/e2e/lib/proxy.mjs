// A proxy between the program and the stand-in service that can play a lost
// network: refuse every connection, or let the service commit a create and
// then close the connection without passing the answer on.
import http from 'node:http';

export const REFUSAL_MESSAGE = '服务暂不接受更改';

const CREATE = /^\/api\/v1\/(tasks|task-lists|tasks\/[^/]+\/(reminders|dependencies))$/;

/**
 * Listens on `listen` (host:port) and forwards to `upstream` (an origin).
 * mode "pass" forwards; "down" closes every connection at once; "reads"
 * forwards GET requests only (writes fail as on a lost network); "refuse"
 * forwards GET requests and answers every write with a refusal (400,
 * REFUSAL_MESSAGE); "drop" forwards and, for the first answer of each create
 * key, closes the connection instead of answering (and calls onDrop).
 */
export async function startProxy({ listen, upstream }) {
  const state = { mode: 'pass', dropped: 0, forwardedCreates: 0, onDrop: null };
  const seenKeys = new Set();
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    if (state.mode === 'down' || (state.mode === 'reads' && req.method !== 'GET')) {
      req.socket.destroy();
      return;
    }
    if (state.mode === 'refuse' && req.method !== 'GET') {
      req.resume();
      res.writeHead(400, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ code: 400, message: REFUSAL_MESSAGE, data: null }));
      return;
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const headers = { ...req.headers };
      delete headers.host;
      const out = http.request(`${upstream}${req.url}`, { method: req.method, headers }, (answer) => {
        const body = [];
        answer.on('data', (c) => body.push(c));
        answer.on('end', () => {
          const key = req.headers['idempotency-key'];
          const isCreate = req.method === 'POST' && CREATE.test(req.url.split('?')[0]);
          if (isCreate && answer.statusCode === 200) state.forwardedCreates++;
          if (state.mode === 'drop' && isCreate && answer.statusCode === 200 && !(key && seenKeys.has(key))) {
            if (key) seenKeys.add(key);
            state.dropped++;
            req.socket.destroy();
            state.onDrop?.();
            return;
          }
          res.writeHead(answer.statusCode, answer.headers);
          res.end(Buffer.concat(body));
        });
      });
      out.on('error', () => req.socket.destroy());
      out.end(Buffer.concat(chunks));
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  const [host, port] = listen.split(':');
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(port), host, resolve);
  });
  return {
    state,
    /** Sets the mode; "down" also closes the connections kept open. */
    setMode(mode) {
      state.mode = mode;
      if (mode === 'down') for (const socket of sockets) socket.destroy();
    },
    async stop() {
      for (const socket of sockets) socket.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}
