// The main window's view: splash, onboarding or the application frame.
export function AppRoot() {
  return <div class="app-root" />;
}
