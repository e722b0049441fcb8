import type { KeyboardEvent, MouseEvent, ReactNode } from "react";
import { PencilIcon, TrashIcon } from "../../../components/icons";
import { groupCountLine, imageCountText, keywordChips, rangeLabel, type GroupDetails } from "./groupModel";

// One group: a click anywhere but its two buttons opens the group page.
export function GroupCard(props: {
  group: GroupDetails;
  href: string;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const { group } = props;
  const range = rangeLabel(group.start_timestamp, group.end_timestamp);
  const chips = keywordChips(group.keywords ?? []);
  const button = (label: string, action: () => void, className: string, icon: ReactNode) => (
    <button
      type="button"
      className={className}
      title={label}
      aria-label={label}
      onClick={(event: MouseEvent) => {
        // The card must not open the group for its own buttons.
        event.stopPropagation();
        action();
      }}
    >
      {icon}
    </button>
  );
  return (
    <div className="group-card" {...linkTo(props.href)} data-group-id={group.id}>
      <div className="group-card-body">
        <h2 className="group-card-name">{group.name}</h2>
        <p className="group-card-count">{groupCountLine(group)}</p>
        {range && <p className="group-card-range">{range}</p>}
        {chips.shown.length > 0 && (
          <div className="group-card-chips">
            {chips.shown.map((k) => (
              <span key={k.id} className="group-chip">
                {k.keyword}
              </span>
            ))}
            {chips.more && <span className="group-chip">{chips.more}</span>}
          </div>
        )}
      </div>
      <div className="group-card-actions">
        {button("Edit", props.onEdit, "icon-button", <PencilIcon />)}
        {button("Delete", props.onDelete, "icon-button icon-button-danger", <TrashIcon />)}
      </div>
    </div>
  );
}

// A card opens its page with a full page load, by click or by Enter.
function linkTo(href: string) {
  return {
    role: "link",
    tabIndex: 0,
    onClick: () => window.location.assign(href),
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key === "Enter" && event.target === event.currentTarget) window.location.assign(href);
    },
  };
}

// The folder's images that belong to no group.
export function UngroupedCard({ count, href }: { count: number; href: string }) {
  return (
    <div className="group-card group-card-ungrouped" {...linkTo(href)} data-group-id={-1}>
      <div className="group-card-body">
        <h2 className="group-card-name">Ungrouped</h2>
        <p className="group-card-count">{imageCountText(count)}</p>
      </div>
    </div>
  );
}
