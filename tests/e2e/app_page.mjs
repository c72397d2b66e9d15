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
const answer = new Promise((resolve) => {
  socket.onmessage = (m) => {
    const message = JSON.parse(m.data);
    if (message.id === 1) resolve(message);
  };
});
// Once the page's bridge exists: the target is listed as soon as the page starts loading.
const whenReady = `(async () => { while (!window.lumetra) await new Promise((r) => setTimeout(r, 50)); return await (${expression}); })()`;
socket.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression: whenReady, awaitPromise: true, returnByValue: true } }));
const { result } = await answer;
socket.close();
if (result.exceptionDetails) {
  console.error(result.exceptionDetails.exception?.description ?? result.exceptionDetails.text);
  process.exit(1);
}
console.log(JSON.stringify(result.result.value ?? null));
