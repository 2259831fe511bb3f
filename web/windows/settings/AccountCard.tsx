// The settings page's account card: who is signed in, the profile editor and the e-mail dialog.
import { useEffect, useRef, useState } from 'react';
import { authApi } from '../../foundation/api/authApi';
import { userApi } from '../../foundation/api/userApi';
import type { User } from '../../foundation/api/types';
import { useAuthStore } from '../../foundation/auth/authStore';
import { codeInput, useCooldown } from '../../foundation/auth/cooldown';
import { DialogCard, fieldClass, primaryButtonClass } from '../../foundation/auth/dialogParts';
import { failureText } from '../../foundation/auth/validation';
import { requestLogin } from '../../foundation/events';
import { getDeviceId } from '../../foundation/storage';
import { Modal } from '../../foundation/ui/Modal';
import { classNames } from '../../foundation/ui/classNames';
import { AVATAR_PRESETS, checkAvatarFile, compressImage, isImageAvatar, type CompressedImage } from './avatarImage';
import { SettingsCard, smallButton, smallButtonClass } from './SettingsCard';

export const MAX_NICKNAME_LENGTH = 20;
const EMAIL_COOLDOWN_SECONDS = 60;

export function displayName(user: User | null): string {
  if (!user || user.role === 'GUEST') return '游客';
  return user.nickname || user.email || '用户';
}

export function roleLabel(role: string): string {
  return role === 'ADMIN' ? '用户' : '普通用户';
}

export function Avatar({ avatar, size, preview }: { avatar: string | null | undefined; size: number; preview?: string | null }) {
  const image = preview ?? (isImageAvatar(avatar) ? avatar : null);
  return (
    <div
      className="shrink-0 rounded-full overflow-hidden bg-slate-100 dark:bg-slate-700 flex items-center justify-center"
      style={{ width: size, height: size, fontSize: size * 0.5 }}
      data-testid="avatar"
    >
      {image ? <img src={image} alt="头像" className="w-full h-full object-cover" /> : <span>{avatar || '👤'}</span>}
    </div>
  );
}

/** The patch for the service: a trimmed nickname unless empty, the avatar only when it changed. */
export function profilePatch(user: User, nickname: string, avatar: string): { nickname?: string; avatar?: string } {
  const patch: { nickname?: string; avatar?: string } = {};
  const name = nickname.trim();
  if (name && name !== (user.nickname ?? '')) patch.nickname = name;
  if (avatar && avatar !== (user.avatar ?? '')) patch.avatar = avatar;
  return patch;
}

function ProfileEditor({ user, onDone }: { user: User; onDone: () => void }) {
  const [nickname, setNickname] = useState(user.nickname ?? '');
  const [avatar, setAvatar] = useState(user.avatar ?? '');
  const [pending, setPending] = useState<CompressedImage | null>(null);
  const [compressing, setCompressing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fileRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    setNickname(user.nickname ?? '');
    setAvatar(user.avatar ?? '');
    setPending(null);
  }, [user.nickname, user.avatar]);

  const choosePreset = (emoji: string) => {
    setAvatar(emoji);
    setPending(null);
  };

  const chooseFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    const refused = checkAvatarFile(file);
    if (refused) {
      setError(refused);
      return;
    }
    setError(null);
    setCompressing(true);
    try {
      setPending(await compressImage(file));
      setAvatar('');
    } catch {
      setError('图片压缩失败，请重试');
    } finally {
      setCompressing(false);
    }
  };

  const save = async () => {
    setError(null);
    setSaving(true);
    try {
      let next = avatar;
      if (pending) {
        const form = new FormData();
        form.append('avatar', pending.blob, 'avatar.jpg');
        const answer = await userApi.uploadAvatar(form);
        if (!answer || typeof answer.avatarUrl !== 'string' || answer.avatarUrl === '') throw new Error('保存失败');
        next = answer.avatarUrl;
      }
      const patch = profilePatch(user, nickname, next);
      if (patch.nickname !== undefined || patch.avatar !== undefined) {
        await useAuthStore.getState().updateProfile(patch);
      }
      setPending(null);
      onDone();
    } catch (failure) {
      setError(failureText(failure, '保存失败'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex flex-col gap-4" data-testid="profile-editor">
      <div>
        <p className="text-sm font-medium text-slate-700 dark:text-slate-200 mb-2">选择头像</p>
        <div className="flex items-center gap-3 mb-3">
          <Avatar avatar={avatar} size={48} preview={pending?.preview} />
          <input
            ref={fileRef}
            type="file"
            accept="image/*"
            className="hidden"
            data-testid="avatar-file"
            onChange={(e) => void chooseFile(e.currentTarget)}
          />
          <button type="button" className={smallButtonClass} disabled={compressing} onClick={() => fileRef.current?.click()}>
            {compressing ? '压缩中...' : '📷 上传图片'}
          </button>
        </div>
        <div className="flex flex-wrap gap-2">
          {AVATAR_PRESETS.map((preset) => {
            const chosen = !pending && avatar === preset.emoji;
            return (
              <button
                key={preset.emoji}
                type="button"
                title={preset.label}
                aria-label={preset.label}
                aria-pressed={chosen}
                onClick={() => choosePreset(preset.emoji)}
                className={classNames(
                  'w-10 h-10 rounded-full flex items-center justify-center text-xl bg-slate-100 dark:bg-slate-700 transition-transform',
                  chosen && 'ring-2 ring-primary-500 scale-110',
                )}
              >
                {preset.emoji}
              </button>
            );
          })}
        </div>
      </div>
      <label className="flex flex-col gap-1.5 text-sm text-slate-700 dark:text-slate-200">
        <span className="font-medium">昵称</span>
        <input
          className={fieldClass}
          placeholder="输入你的昵称"
          maxLength={MAX_NICKNAME_LENGTH}
          value={nickname}
          onChange={(e) => setNickname(e.target.value.slice(0, MAX_NICKNAME_LENGTH))}
        />
        <span className="text-xs text-slate-400">{nickname.length}/20 字符</span>
      </label>
      {error && (
        <p role="alert" className="text-xs text-red-500">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className={smallButtonClass} onClick={onDone}>
          取消
        </button>
        <button
          type="button"
          className={smallButton('primary')}
          disabled={saving || compressing}
          onClick={() => void save()}
        >
          {saving ? '保存中...' : '保存'}
        </button>
      </div>
    </div>
  );
}

function EmailDialog({ initialEmail, onClose }: { initialEmail: string; onClose: () => void }) {
  const [email, setEmail] = useState(initialEmail);
  const [code, setCode] = useState('');
  const [cooldown, startCooldown] = useCooldown();
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const sendCode = async () => {
    setError(null);
    try {
      await authApi.sendEmailCode(email.trim());
      startCooldown(EMAIL_COOLDOWN_SECONDS);
    } catch (failure) {
      setError(failureText(failure, '发送失败'));
    }
  };

  const bind = async () => {
    if (!email.trim() || !code) {
      setError('请输入邮箱和验证码');
      return;
    }
    setError(null);
    setBusy(true);
    try {
      await authApi.bindEmail(email.trim(), code, getDeviceId());
      const user = useAuthStore.getState().user;
      if (user) useAuthStore.setState({ user: { ...user, email: email.trim() } });
      setEmail('');
      setCode('');
      onClose();
    } catch (failure) {
      setError(failureText(failure, '绑定失败'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal isOpen onClose={onClose} ariaLabelledBy="bind-email-title">
      <DialogCard testId="email-dialog">
        <h2 id="bind-email-title" className="text-lg font-bold text-slate-800 dark:text-slate-100 mb-4">
          绑定邮箱
        </h2>
        <div className="flex flex-col gap-3">
          <label className="flex flex-col gap-1.5 text-sm text-slate-700 dark:text-slate-200">
            <span>邮箱</span>
            <input
              className={fieldClass}
              type="email"
              placeholder="name@example.com"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
          <label className="flex flex-col gap-1.5 text-sm text-slate-700 dark:text-slate-200">
            <span>验证码</span>
            <div className="flex gap-2">
              <input
                className={fieldClass}
                inputMode="numeric"
                placeholder="6位验证码"
                value={code}
                onChange={(e) => setCode(codeInput(e.target.value))}
              />
              <button
                type="button"
                className={classNames(smallButton('plain', 'tall'), 'shrink-0 w-28')}
                disabled={cooldown > 0 || email.trim() === ''}
                onClick={() => void sendCode()}
              >
                {cooldown > 0 ? `${cooldown}s` : '获取验证码'}
              </button>
            </div>
          </label>
          {error && (
            <p role="alert" className="text-xs text-red-500">
              {error}
            </p>
          )}
          <div className="flex gap-2 mt-2">
            <button
              type="button"
              className={classNames(smallButton('plain', 'tall'), 'flex-1')}
              onClick={() => {
                setError(null);
                onClose();
              }}
            >
              取消
            </button>
            <button type="button" className={classNames(primaryButtonClass, 'flex-1')} disabled={busy} onClick={() => void bind()}>
              {busy ? '绑定中...' : '确认绑定'}
            </button>
          </div>
        </div>
      </DialogCard>
    </Modal>
  );
}

export function AccountCard() {
  const user = useAuthStore((s) => s.user);
  const [editing, setEditing] = useState(false);
  const [emailOpen, setEmailOpen] = useState(false);
  const guest = !user || user.role === 'GUEST';

  return (
    <SettingsCard title="账户" testId="account-card">
      {editing && user && !guest ? (
        <ProfileEditor user={user} onDone={() => setEditing(false)} />
      ) : (
        <div className="flex items-center gap-4">
          <Avatar avatar={guest ? null : user?.avatar} size={56} />
          <div className="min-w-0 flex-1">
            <p className="text-base font-semibold text-slate-800 dark:text-slate-100 truncate" data-testid="account-name">
              {displayName(user)}
            </p>
            {!guest && user?.email && <p className="text-xs text-slate-400 truncate">{user.email}</p>}
            <p className="mt-1 text-xs text-slate-500 dark:text-slate-400">
              {guest ? '数据存储在本地，登录后可同步到云端' : `当前身份：${roleLabel(user!.role)}`}
            </p>
          </div>
          <div className="flex flex-wrap justify-end gap-2">
            {guest ? (
              <button
                type="button"
                className={smallButton('primary')}
                onClick={requestLogin}
              >
                登录
              </button>
            ) : (
              <>
                <button type="button" className={smallButtonClass} onClick={() => setEditing(true)}>
                  编辑资料
                </button>
                <button type="button" className={smallButtonClass} onClick={() => setEmailOpen(true)}>
                  {user?.email ? '更换邮箱' : '绑定邮箱'}
                </button>
                <button
                  type="button"
                  className={smallButton('danger')}
                  onClick={() => void useAuthStore.getState().logout()}
                >
                  退出登录
                </button>
              </>
            )}
          </div>
        </div>
      )}
      {emailOpen && <EmailDialog initialEmail={user?.email ?? ''} onClose={() => setEmailOpen(false)} />}
    </SettingsCard>
  );
}
