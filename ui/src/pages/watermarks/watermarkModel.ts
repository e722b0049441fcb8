// The watermark editor's values, how they start, and what Save and Generate
// Preview send. Kept apart from the components so that they read as layout.

import type {
  CreateWatermarkInput,
  Watermark,
  WatermarkMode,
  WatermarkPosition,
  WatermarkType,
} from "../../lib/records";

export interface EditorValues {
  name: string;
  type: WatermarkType;
  text: string;
  color: string;
  imageData: number[] | null;
  imageFormat: string | null;
  mode: WatermarkMode;
  position: WatermarkPosition;
  tileSpacingX: number;
  tileSpacingY: number;
  size: number;
  opacity: number;
  rotation: number;
  margin: number;
}

export interface SliderRow {
  key: "tileSpacingX" | "tileSpacingY" | "size" | "opacity" | "rotation" | "margin";
  label: string;
  min: number;
  max: number;
  unit: string;
}

export const SLIDERS: Record<SliderRow["key"], SliderRow> = {
  tileSpacingX: { key: "tileSpacingX", label: "Horizontal spacing: ", min: 5, max: 100, unit: "%" },
  tileSpacingY: { key: "tileSpacingY", label: "Vertical spacing: ", min: 5, max: 100, unit: "%" },
  size: { key: "size", label: "Size: ", min: 1, max: 50, unit: "%" },
  opacity: { key: "opacity", label: "Opacity: ", min: 10, max: 100, unit: "%" },
  rotation: { key: "rotation", label: "Rotation: ", min: -180, max: 180, unit: "°" },
  margin: { key: "margin", label: "Margin: ", min: 0, max: 20, unit: "%" },
};

export const NEW_DESIGN: Readonly<EditorValues> = Object.freeze({
  name: "",
  type: "text",
  text: "",
  color: "#FFFFFF",
  imageData: null,
  imageFormat: null,
  mode: "position",
  position: "bottom_right",
  tileSpacingX: 25,
  tileSpacingY: 25,
  size: 10,
  opacity: 80,
  rotation: 0,
  margin: 5,
});

// The 3 × 3 grid, row by row: button label and value.
export const POSITION_GRID: ReadonlyArray<[string, WatermarkPosition]> = [
  ["TL", "top_left"],
  ["TC", "top_center"],
  ["TR", "top_right"],
  ["ML", "middle_left"],
  ["C", "middle_center"],
  ["MR", "middle_right"],
  ["BL", "bottom_left"],
  ["BC", "bottom_center"],
  ["BR", "bottom_right"],
];

export const POSITION_NAMES: Record<WatermarkPosition, string> = {
  top_left: "Top Left",
  top_center: "Top Center",
  top_right: "Top Right",
  middle_left: "Middle Left",
  middle_center: "Center",
  middle_right: "Middle Right",
  bottom_left: "Bottom Left",
  bottom_center: "Bottom Center",
  bottom_right: "Bottom Right",
};

// A stored number is kept as stored, 0 included; only a missing one takes
// the new-design value.
export function editorValues(design: Watermark | null): EditorValues {
  if (!design) return { ...NEW_DESIGN };
  return {
    name: design.name,
    type: design.watermark_type,
    text: design.text_content ?? "",
    color: design.text_color || NEW_DESIGN.color,
    imageData: design.image_data,
    imageFormat: design.image_format,
    mode: design.mode,
    position: design.position,
    tileSpacingX: design.tile_spacing_x ?? NEW_DESIGN.tileSpacingX,
    tileSpacingY: design.tile_spacing_y ?? NEW_DESIGN.tileSpacingY,
    size: design.size_percent ?? NEW_DESIGN.size,
    opacity: design.opacity ?? NEW_DESIGN.opacity,
    rotation: design.rotation ?? NEW_DESIGN.rotation,
    margin: design.margin_percent ?? NEW_DESIGN.margin,
  };
}

// The design as the back end takes it. Only the chosen kind's fields are
// sent; the placement numbers always are, whatever the mode.
export function watermarkInput(values: EditorValues, name: string): CreateWatermarkInput {
  const isText = values.type === "text";
  return {
    name,
    watermark_type: values.type,
    text_content: isText ? values.text : null,
    text_color: isText ? values.color : null,
    image_data: isText ? null : values.imageData,
    image_format: isText ? null : values.imageFormat,
    mode: values.mode,
    position: values.position,
    tile_spacing_x: values.tileSpacingX,
    tile_spacing_y: values.tileSpacingY,
    size_percent: values.size,
    opacity: values.opacity,
    rotation: values.rotation,
    margin_percent: values.margin,
  };
}

// The alert Save shows instead of saving, or null when the design can be saved.
export function saveProblem(values: EditorValues): string | null {
  if (values.name.trim() === "") return "Please enter a name for the watermark";
  if (values.type === "text" && values.text.trim() === "") {
    return "Please enter text for the watermark";
  }
  if (values.type === "image" && !values.imageData) {
    return "Please select an image for the watermark";
  }
  return null;
}

// Whether the chosen kind has something to draw (a text of spaces counts).
export function hasContent(values: EditorValues): boolean {
  return values.type === "text" ? values.text !== "" : !!values.imageData;
}

// The file name of a picked path, for the line under the image button.
export function pickedFileName(path: string): string {
  const slash = path.lastIndexOf("/");
  if (slash >= 0 && slash < path.length - 1) return path.slice(slash + 1);
  const backslash = path.lastIndexOf("\\");
  if (slash < 0 && backslash >= 0 && backslash < path.length - 1) return path.slice(backslash + 1);
  return "image";
}

// The picked file's extension in lower case; "png" when it has none.
export function imageFormatOf(path: string): string {
  const name = pickedFileName(path);
  const dot = name.lastIndexOf(".");
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  return extension === "" ? "png" : extension;
}

// Base64 of the preview's bytes, converted 8192 values at a time so that no
// single call receives a huge argument list.
export function bytesToBase64(bytes: ArrayLike<number>): string {
  const SLICE = 8192;
  let binary = "";
  for (let start = 0; start < bytes.length; start += SLICE) {
    const end = Math.min(start + SLICE, bytes.length);
    binary += String.fromCharCode(...Array.prototype.slice.call(bytes, start, end));
  }
  return btoa(binary);
}

export function sizeInKb(bytes: ArrayLike<number>): number {
  return Math.round(bytes.length / 1024);
}

// True for the six-digit form the colour picker can show.
export function isPickerColor(color: string): boolean {
  return /^#[0-9a-fA-F]{6}$/.test(color);
}
