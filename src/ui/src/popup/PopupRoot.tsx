import { Component, type ComponentChildren } from 'preact';
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { emit, fitPanel, invoke, listen } from '../bridge';
import { log } from '../log';
import { cardFrom, cardFromState, sameCard, type PopupCard } from './card';
import { CorrectionCard } from './CorrectionCard';
import { LookupCard } from './LookupCard';
import { NoticeCard, UnavailableCard } from './NoticeCard';
import { followEscape } from './escape';
import { EpochGate, lookupFrom } from './lookupCard';
import './popup.css';

// The popup window's view: the card of the current result, at most one at a time.
//
// The page may be created while a hotkey flow runs and finish loading after the result was
// produced, so it renders the core's popup state (asked for on load, then followed) and not only
// the result events it happened to receive.
export function PopupRoot() {
  const [shown, setShown] = useState<{ card: PopupCard; generation: number } | null>(null);
  const current = useRef<PopupCard | null>(null);
  // The card the core gave this hidden page to lay out ahead of its result.
  const staged = useRef<PopupCard | null>(null);
  const generation = useRef(0);
  const epochs = useRef(new EpochGate());

  // A new result replaces the card; a re-published snapshot of the same result keeps the view as it is.
  const show = useCallback((card: PopupCard | null, isNewResult: boolean) => {
    if (!isNewResult && sameCard(card, current.current)) return;
    // A look-up of an earlier account session is never shown.
    if (card?.type === 'lookup' && !epochs.current.admit(lookupFrom(card.payload)?.accountEpoch ?? 0)) return;
    current.current = card;
    generation.current += 1;
    setShown(card ? { card, generation: generation.current } : null);
  }, []);

  const close = useCallback(() => {
    show(null, false);
    invoke('hide_popup')
      .catch((e) => log('popup', 'warn', `hide_popup failed: ${e instanceof Error ? e.message : String(e)}`))
      .then(() => emit('popup-hidden'))
      .catch((e) => log('popup', 'warn', `popup-hidden not sent: ${e instanceof Error ? e.message : String(e)}`));
  }, [show]);

  // At mount, not after the first frame: a page loaded for a hidden panel draws none, and would ask for the
  // card only on the effects' fallback timer.
  useLayoutEffect(() => {
    document.documentElement.classList.add('popup-window');
    const applyState = (state: unknown) => {
      followEscape(state);
      show(cardFromState(state), false);
    };
    const loadState = () =>
      invoke('popup.getState')
        .then(applyState)
        .catch((e) => log('popup', 'warn', `popup.getState failed: ${e instanceof Error ? e.message : String(e)}`));
    const stops = [
      listen('state:popup', applyState),
      listen('popup-stage', (stage) => {
        const card = cardFrom(stage);
        if (card) {
          staged.current = card;
          show(card, true);
        } else if (staged.current && current.current === staged.current) {
          // Never shown (the paste failed): back to the core's card.
          staged.current = null;
          loadState();
        }
      }),
      listen('correction-result', (payload) => {
        const card = cardFrom({ type: 'correction', payload });
        const laidOut = staged.current !== null && current.current === staged.current && sameCard(card, staged.current);
        staged.current = null;
        // The card laid out during the paste is this result: it stays as drawn.
        if (!laidOut) show(card, true);
      }),
      listen('lookup-result', (payload) => show(cardFrom({ type: 'lookup', payload }), true)),
      listen('chat-account-reset', (payload) => {
        const epoch = typeof payload === 'number' ? payload : Number((payload as { accountEpoch?: unknown })?.accountEpoch);
        if (!Number.isFinite(epoch)) return;
        const shown = current.current?.type === 'lookup' ? (lookupFrom(current.current.payload)?.accountEpoch ?? 0) : null;
        if (epochs.current.reset(epoch, shown)) show(null, false);
      }),
    ];
    // Answers and events arrive in the order the core produced them, so the later one wins.
    loadState();
    return () => stops.forEach((stop) => stop());
  }, [show]);

  // Attached before the card is painted: an Escape pressed as soon as it shows closes it.
  useLayoutEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [shown, close]);

  // The panel takes the card's height (up to its largest size), so a short card leaves no empty panel below.
  const frame = useRef<HTMLDivElement>(null);
  const fitFrame = useCallback(() => {
    const height = frame.current?.getBoundingClientRect().height ?? 0;
    if (height > 0) fitPanel(height).catch(() => undefined);
  }, []);
  useLayoutEffect(() => {
    const el = frame.current;
    if (!el) return;
    const observer = new ResizeObserver(fitFrame);
    observer.observe(el);
    return () => observer.disconnect();
  }, [shown !== null]);
  // A card usually arrives while the panel is hidden, where the page draws no frames and its resize observers
  // wait for the first one: measuring forces the layout now, so the panel is shown at its final height.
  useLayoutEffect(fitFrame, [shown]);

  if (!shown) return null;
  return (
    <div class="popup-frame" ref={frame}>
      <CardBoundary key={shown.generation} onClose={close}>
        <Card card={shown.card} onClose={close} />
      </CardBoundary>
    </div>
  );
}

// The key above remounts the card for every new result: copy marks reset and the content starts at the top.
function Card({ card, onClose }: { card: PopupCard; onClose: () => void }) {
  switch (card.type) {
    case 'correction':
      return <CorrectionCard correction={card.payload} onClose={onClose} />;
    case 'lookup': {
      const lookup = lookupFrom(card.payload);
      return lookup ? <LookupCard lookup={lookup} onClose={onClose} /> : <UnavailableCard onClose={onClose} />;
    }
    case 'notice':
      return <NoticeCard notice={card.payload} onClose={onClose} />;
    case 'unavailable':
      return <UnavailableCard onClose={onClose} />;
  }
}

// A card that fails to draw says so in its place rather than leaving the page on an earlier card.
class CardBoundary extends Component<{ onClose: () => void; children: ComponentChildren }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    log('popup', 'error', `card not drawn: ${error instanceof Error ? error.message : String(error)}`);
  }
  render() {
    return this.state.failed ? <UnavailableCard onClose={this.props.onClose} /> : this.props.children;
  }
}
