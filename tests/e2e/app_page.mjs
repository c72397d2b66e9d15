// Evaluates an expression in one of the real app's pages through the view host's remote debugging port
// (QTWEBENGINE_REMOTE_DEBUGGING) and prints its value as JSON; for desktop tests that act as the page would.
//   node --experimental-websocket app_page.mjs PORT WINDOW EXPRESSION
const [port, window, expression] = process.argv.slice(2);
const until = Date.now() + 30000;

async function pageTarget() {
  for (;;) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      const page = targets.find((t) => t.type === 'page' && t.url.includes(`window=${window}`));
      if (page) return page;
    } catch {
      // the view host is still starting
    }
    if (Date.now() > until) throw new Error(`no ${window} page on port ${port}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const socket = new WebSocket((await pageTarget()).webSocketDebuggerUrl);
await new Promise((resolve, reject) => {
  socket.onopen = resolve;
  socket.onerror = () => reject(new Error('no connection to the page'));
});
const answers = new Map();
socket.onmessage = (m) => {
  const message = JSON.parse(m.data);
  answers.get(message.id)?.(message);
};
// Once the page's bridge exists: the target is listed as soon as the page starts loading.
const whenReady = `(async () => { while (!window.lumetra) await new Promise((r) => setTimeout(r, 50)); return await (${expression}); })()`;
// An evaluation sent while the page is still being replaced by the app's own document is answered with an error
// (its context is gone before the bridge came); it is sent again into the new one.
let reply;
for (let id = 1; ; id++) {
  reply = await new Promise((resolve) => {
    answers.set(id, resolve);
    socket.send(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression: whenReady, awaitPromise: true, returnByValue: true } }));
  });
  if (!reply.error) break;
  if (Date.now() > until) {
    console.error(reply.error.message);
    process.exit(1);
  }
  await new Promise((r) => setTimeout(r, 200));
}
socket.close();
const { result } = reply;
if (result.exceptionDetails) {
  console.error(result.exceptionDetails.exception?.description ?? result.exceptionDetails.text);
  process.exit(1);
}
console.log(JSON.stringify(result.result.value ?? null));
