// Small inline icons; aria-hidden because the text beside them says it all.
import type { ReactElement } from "react";

type IconProps = { className?: string };

function svg(className: string | undefined, children: ReactElement | ReactElement[]) {
  return (
    <svg
      className={className}
      viewBox="0 0 24 24"
      width="20"
      height="20"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const WarningIcon = ({ className }: IconProps) =>
  svg(className, [
    <path key="t" d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />,
    <path key="l" d="M12 9v4" />,
    <path key="d" d="M12 17h.01" />,
  ]);

export const InfoIcon = ({ className }: IconProps) =>
  svg(className, [
    <circle key="c" cx="12" cy="12" r="10" />,
    <path key="l" d="M12 16v-4" />,
    <path key="d" d="M12 8h.01" />,
  ]);

export const RefreshIcon = ({ className }: IconProps) =>
  svg(className, [
    <path key="a" d="M21 12a9 9 0 0 1-15.5 6.2L3 16" />,
    <path key="b" d="M3 12a9 9 0 0 1 15.5-6.2L21 8" />,
    <path key="c" d="M21 3v5h-5" />,
    <path key="d" d="M3 21v-5h5" />,
  ]);

export const CloseIcon = ({ className }: IconProps) =>
  svg(className, [<path key="a" d="M18 6 6 18" />, <path key="b" d="m6 6 12 12" />]);
