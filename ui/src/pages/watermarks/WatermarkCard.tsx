import { IconButton } from "../../components/IconButton";
import { PencilIcon, TrashIcon } from "../../components/icons";
import type { Watermark } from "../../lib/records";
import { POSITION_NAMES } from "./watermarkModel";

interface WatermarkCardProps {
  design: Watermark;
  onEdit: () => void;
  onDelete: () => void;
}

// One stored design: its name, kind and mode badges and a summary of its
// placement.
export function WatermarkCard({ design, onEdit, onDelete }: WatermarkCardProps) {
  const isText = design.watermark_type === "text";
  const tiled = design.mode === "tiled";
  return (
    <li className="watermark-card">
      <div className="watermark-card-header">
        <h3 className="watermark-card-name" title={design.name}>
          {design.name}
        </h3>
        <div className="watermark-card-actions">
          <IconButton label="Edit" className="icon-button" onClick={onEdit}>
            <PencilIcon />
          </IconButton>
          <IconButton label="Delete" className="icon-button icon-button-danger" onClick={onDelete}>
            <TrashIcon />
          </IconButton>
        </div>
      </div>
      <div className="watermark-badges">
        <span className={isText ? "badge badge-blue" : "badge badge-green"}>{isText ? "Text" : "Image"}</span>
        <span className={tiled ? "badge badge-orange" : "badge badge-purple"}>{tiled ? "Tiled" : "Position"}</span>
      </div>
      <div className="watermark-card-lines">
        {isText && design.text_content ? (
          <p className="watermark-card-text" title={design.text_content}>
            Text: "{design.text_content}"
          </p>
        ) : null}
        <p>
          {tiled
            ? `Spacing: ${design.tile_spacing_x}% x ${design.tile_spacing_y}%`
            : `Position: ${POSITION_NAMES[design.position] ?? design.position}`}
        </p>
        <p>
          Size: {design.size_percent}% | Opacity: {design.opacity}%
          {design.rotation !== 0 && ` | Rotation: ${design.rotation}°`}
        </p>
      </div>
    </li>
  );
}
