// The WeChat mark: two speech bubbles, drawn in the current colour.
export function WechatIcon({ className }: { className?: string }) {
  return (
    <svg className={className} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <path d="M9.2 3C4.9 3 1.5 5.9 1.5 9.5c0 2 1.1 3.8 2.9 5l-.7 2.2 2.6-1.3c.9.3 1.9.4 2.9.4h.5a5.6 5.6 0 01-.2-1.5c0-3.5 3.3-6.3 7.3-6.3h.5C16.6 5.2 13.2 3 9.2 3zM6.7 6.6a1 1 0 110 2 1 1 0 010-2zm5 0a1 1 0 110 2 1 1 0 010-2z" />
      <path d="M22.5 14.3c0-2.9-2.8-5.3-6.3-5.3s-6.3 2.4-6.3 5.3 2.8 5.3 6.3 5.3c.7 0 1.5-.1 2.1-.3l2.1 1.1-.6-1.8c1.6-1 2.7-2.6 2.7-4.3zm-8.4-1a.9.9 0 110-1.7.9.9 0 010 1.7zm4.2 0a.9.9 0 110-1.7.9.9 0 010 1.7z" />
    </svg>
  );
}
