import { keyCaps } from './accelerator';
import { family } from './stores';

// A hotkey as key caps, spelled for this computer's keyboard family.
export function KeyCaps({ accelerator }: { accelerator: string }) {
  return (
    <span class="key-caps">
      {keyCaps(accelerator, family.value).map((cap, i) => (
        <kbd key={i}>{cap}</kbd>
      ))}
    </span>
  );
}
