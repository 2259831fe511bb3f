// Avatar pictures: checks of the chosen file, and compression to a small JPEG.

export const MAX_AVATAR_FILE_BYTES = 5 * 1024 * 1024;
export const AVATAR_SIDE = 200;
export const AVATAR_JPEG_QUALITY = 0.8;

export const AVATAR_PRESETS: readonly { emoji: string; label: string }[] = [
  { emoji: '👤', label: '默认' },
  { emoji: '👩', label: '女性' },
  { emoji: '👨', label: '男性' },
  { emoji: '🧑', label: '中性' },
  { emoji: '🧒', label: '少年' },
  { emoji: '🧓', label: '长者' },
  { emoji: '👩‍💻', label: '程序员' },
  { emoji: '👨‍💻', label: '开发者' },
  { emoji: '🐱', label: '猫咪' },
  { emoji: '🐶', label: '狗狗' },
  { emoji: '🦊', label: '狐狸' },
  { emoji: '🐼', label: '熊猫' },
  { emoji: '🦁', label: '狮子' },
  { emoji: '🐨', label: '考拉' },
  { emoji: '🐰', label: '兔子' },
  { emoji: '🐯', label: '老虎' },
];

/** An avatar text that names a picture rather than an emoji. */
export function isImageAvatar(avatar: string | null | undefined): boolean {
  return !!avatar && /^(data:|\/uploads\/|https?:\/\/)/.test(avatar);
}

/** The refusal for a chosen file, or null when it may be compressed. */
export function checkAvatarFile(file: { type: string; size: number }): string | null {
  if (!file.type.startsWith('image/')) return '请上传图片文件';
  if (file.size > MAX_AVATAR_FILE_BYTES) return '图片大小不能超过 5MB';
  return null;
}

/** The size an image is drawn at: the longer side at most `max`, proportions kept. */
export function fitWithin(width: number, height: number, max = AVATAR_SIDE): { width: number; height: number } {
  if (width > height && width > max) return { width: max, height: Math.round((height * max) / width) };
  if (height > max) return { width: Math.round((width * max) / height), height: max };
  return { width, height };
}

export interface CompressedImage {
  blob: Blob;
  /** A data address of the same picture, for the preview. */
  preview: string;
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('read failed')));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('decode failed'));
    image.src = src;
  });
}

export async function compressImage(file: Blob, max = AVATAR_SIDE): Promise<CompressedImage> {
  const image = await loadImage(await readAsDataUrl(file));
  const size = fitWithin(image.naturalWidth || image.width, image.naturalHeight || image.height, max);
  if (size.width < 1 || size.height < 1) throw new Error('empty image');
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no canvas');
  // JPEG has no transparency: lay the picture on white.
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, size.width, size.height);
  context.drawImage(image, 0, 0, size.width, size.height);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', AVATAR_JPEG_QUALITY));
  if (!blob) throw new Error('encode failed');
  return { blob, preview: canvas.toDataURL('image/jpeg', AVATAR_JPEG_QUALITY) };
}
