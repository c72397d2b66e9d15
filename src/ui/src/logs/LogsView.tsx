export function LogsView() {
  return <div class="logs">Logs</div>;
}
