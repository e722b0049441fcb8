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

export const GearIcon = ({ className }: IconProps) =>
  svg(className, [
    <path
      key="g"
      d="M12.2 2h-.4a2 2 0 0 0-2 2v.2a2 2 0 0 1-1 1.7l-.4.3a2 2 0 0 1-2 0l-.2-.1a2 2 0 0 0-2.7.7l-.2.4a2 2 0 0 0 .7 2.7l.2.1a2 2 0 0 1 1 1.7v.6a2 2 0 0 1-1 1.7l-.2.1a2 2 0 0 0-.7 2.7l.2.4a2 2 0 0 0 2.7.7l.2-.1a2 2 0 0 1 2 0l.4.3a2 2 0 0 1 1 1.7v.2a2 2 0 0 0 2 2h.4a2 2 0 0 0 2-2v-.2a2 2 0 0 1 1-1.7l.4-.3a2 2 0 0 1 2 0l.2.1a2 2 0 0 0 2.7-.7l.2-.4a2 2 0 0 0-.7-2.7l-.2-.1a2 2 0 0 1-1-1.7v-.6a2 2 0 0 1 1-1.7l.2-.1a2 2 0 0 0 .7-2.7l-.2-.4a2 2 0 0 0-2.7-.7l-.2.1a2 2 0 0 1-2 0l-.4-.3a2 2 0 0 1-1-1.7V4a2 2 0 0 0-2-2z"
    />,
    <circle key="c" cx="12" cy="12" r="3" />,
  ]);

export const TrashIcon = ({ className }: IconProps) =>
  svg(className, [
    <path key="a" d="M3 6h18" />,
    <path key="b" d="M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6" />,
    <path key="c" d="M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2" />,
    <path key="d" d="M10 11v6" />,
    <path key="e" d="M14 11v6" />,
  ]);

export const PencilIcon = ({ className }: IconProps) =>
  svg(className, [
    <path key="a" d="M17 3a2.8 2.8 0 1 1 4 4L7.5 20.5 2 22l1.5-5.5z" />,
    <path key="b" d="m15 5 4 4" />,
  ]);

export const PlusIcon = ({ className }: IconProps) =>
  svg(className, [<path key="h" d="M5 12h14" />, <path key="v" d="M12 5v14" />]);

export const MinusIcon = ({ className }: IconProps) => svg(className, <path d="M5 12h14" />);
