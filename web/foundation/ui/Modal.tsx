import { useEffect, type ReactNode } from 'react';
import { classNames } from './classNames';
import { FocusTrap } from './FocusTrap';
import { useKeydown } from './useKeydown';

export interface ModalProps {
  children?: ReactNode;
  isOpen: boolean;
  onClose: () => void;
  ariaLabelledBy?: string;
  ariaDescribedBy?: string;
  className?: string;
  initialFocus?: boolean;
}

export function Modal({ children, isOpen, onClose, ariaLabelledBy, ariaDescribedBy, className, initialFocus = true }: ModalProps) {
  useKeydown('Escape', () => onClose(), { disabled: !isOpen });

  useEffect(() => {
    if (!isOpen) return;
    const before = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = before;
    };
  }, [isOpen]);

  if (!isOpen) return null;
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby={ariaLabelledBy}
      aria-describedby={ariaDescribedBy}
      className={classNames('fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm', className)}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <FocusTrap initialFocus={initialFocus} className="contents">
        {children}
      </FocusTrap>
    </div>
  );
}
