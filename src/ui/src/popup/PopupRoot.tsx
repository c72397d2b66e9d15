// The popup window's view: the card of the current result.
export function PopupRoot() {
  return <div class="popup-root" />;
}
