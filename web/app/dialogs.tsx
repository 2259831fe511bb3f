// The sign-in dialogs any window may open, each its own chunk, loaded when shown.
import { lazy, Suspense } from 'react';
import { useAuthStore } from '../foundation/auth/authStore';
import { useTaskStore } from '../tasks/store/taskStore';

const LazyLoginDialog = lazy(() => import('../foundation/auth/LoginDialog').then((m) => ({ default: m.LoginDialog })));
const LazySetPasswordDialog = lazy(() =>
  import('../foundation/auth/SetPasswordDialog').then((m) => ({ default: m.SetPasswordDialog })),
);

/** Sign-in dialog; a sign-in from it uploads the guest's local data once. */
export function LoginDialog({ onClose }: { onClose: () => void }): JSX.Element | null {
  return (
    <Suspense fallback={null}>
      <LazyLoginDialog onClose={onClose} onSignedIn={() => useTaskStore.getState().syncLocalToApi()} />
    </Suspense>
  );
}

/** Set-password dialog of the password hint. */
export function SetPasswordDialog(props: { email: string; onClose: () => void; onSuccess: () => void }): JSX.Element | null {
  return (
    <Suspense fallback={null}>
      <LazySetPasswordDialog {...props} />
    </Suspense>
  );
}

/** The set-password dialog of the password hint; a password set ends the hint. */
export function PasswordHintDialog({ onClose }: { onClose: () => void }): JSX.Element | null {
  const email = useAuthStore((s) => s.user?.email ?? '');
  const dismissPasswordBanner = useAuthStore((s) => s.dismissPasswordBanner);
  return (
    <SetPasswordDialog
      email={email}
      onClose={onClose}
      onSuccess={() => {
        onClose();
        dismissPasswordBanner();
      }}
    />
  );
}
