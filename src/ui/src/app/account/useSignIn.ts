// The sign-in form's state, shared by the dialog and the onboarding: request face, code face, the
// countdown, and a request counter so that a superseded request's answer is ignored.
import { useEffect, useRef, useState } from 'preact/hooks';
import { fire, invoke } from '../../bridge';
import { otpPattern, retryAtFor } from './rules';
import { authState } from './state';

export interface SignInForm {
  email: string;
  setEmail: (email: string) => void;
  sending: boolean;
  sentTo: string | null;
  code: string;
  setCode: (code: string) => void;
  verifying: boolean;
  verifyFailed: boolean;
  retryInMs: number;
  canSend: boolean;
  canVerify: boolean;
  send: () => Promise<void>;
  verify: () => Promise<void>;
  another: () => void;
}

export function useSignIn(): SignInForm {
  const [email, setEmail] = useState('');
  const [sending, setSending] = useState(false);
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [verifying, setVerifying] = useState(false);
  const [verifyFailed, setVerifyFailed] = useState(false);
  const [now, setNow] = useState(Date.now());
  const request = useRef(0);

  const retryAt = retryAtFor(email, authState.value.cooldown);
  const retryInMs = Math.max(0, retryAt - now);
  useEffect(() => {
    if (retryInMs <= 0) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [retryInMs > 0, retryAt]);

  async function send() {
    const address = email.trim();
    if (!address || sending) return;
    const mine = ++request.current;
    setSending(true);
    try {
      await invoke('auth.signInWithMagicLink', { email: address });
      if (mine !== request.current) return;
      setSentTo(address);
      setCode('');
    } catch {
      // The store's callbackError says what went wrong.
    } finally {
      if (mine === request.current) {
        setSending(false);
        setNow(Date.now());
      }
    }
  }

  async function verify() {
    if (!otpPattern.test(code) || verifying) return;
    const mine = request.current;
    setVerifying(true);
    setVerifyFailed(false);
    try {
      await invoke('auth.verifyOtp', { code });
      if (mine === request.current) setCode('');
    } catch {
      if (mine === request.current) setVerifyFailed(true);
    } finally {
      if (mine === request.current) setVerifying(false);
    }
  }

  function another() {
    request.current++;
    void fire('auth.clearPendingEmail');
    void fire('auth.clearCallbackError');
    setSentTo(null);
    setCode('');
    setVerifyFailed(false);
    setSending(false);
    setVerifying(false);
  }

  return {
    email,
    setEmail,
    sending,
    sentTo,
    code,
    setCode,
    verifying,
    verifyFailed,
    retryInMs,
    canSend: email.trim() !== '' && !sending && retryInMs <= 0,
    canVerify: otpPattern.test(code) && !verifying,
    send,
    verify,
    another,
  };
}
