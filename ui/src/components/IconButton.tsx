import type { ReactNode } from "react";

// A button that shows only an icon; its label is both the tool tip and the
// name screen readers announce.
export function IconButton(props: {
  label: string;
  className: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={props.className}
      title={props.label}
      aria-label={props.label}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}
