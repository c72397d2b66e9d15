// The two views of a section (its records and their progress), as a pair of pressed/unpressed buttons.
interface Props<V extends string> {
  label: string;
  views: [V, string][];
  view: V;
  choose: (view: V) => void;
}

export function ViewTabs<V extends string>({ label, views, view, choose }: Props<V>) {
  return (
    <div class="segmented progress-tabs" role="group" aria-label={label}>
      {views.map(([id, text]) => (
        <button key={id} class={view === id ? 'chosen' : ''} aria-pressed={view === id} onClick={() => choose(id)}>
          {text}
        </button>
      ))}
    </div>
  );
}
