// Records the back end answers, as the pages read them.

export interface Folder {
  id: number;
  path: string;
  indexing_status: string;
  images_count: number;
  videos_count: number;
  indexed_count: number;
  check_interval?: number;
  to_optimize: boolean;
  max_side_size: number;
  detect_faces: boolean;
  non_repeating_groups: boolean;
}

export interface UserInfo {
  images_indexed: number;
  videos_indexed: number;
}

export interface AppSettings {
  use_local_search: boolean;
  gallery_size: string;
}

export interface LocalModelStatus {
  text_encoder_loaded: boolean;
  tokenizer_loaded: boolean;
  model_files_exist: boolean;
}

// The payload of the `download-progress` event.
export interface DownloadProgress {
  filename: string;
  status: "starting" | "downloading" | "completed";
  downloaded: number;
  total: number;
}

// Thumbnail sizes of the folder galleries, smallest first.
export const GALLERY_SIZES = ["xs", "sm", "md", "lg"] as const;

export type WatermarkType = "text" | "image";
export type WatermarkMode = "position" | "tiled";
export type WatermarkPosition =
  | "top_left"
  | "top_center"
  | "top_right"
  | "middle_left"
  | "middle_center"
  | "middle_right"
  | "bottom_left"
  | "bottom_center"
  | "bottom_right";

// A watermark design as sent to be stored or previewed: always all fourteen keys.
export interface CreateWatermarkInput {
  name: string;
  watermark_type: WatermarkType;
  text_content: string | null;
  text_color: string | null;
  image_data: number[] | null;
  image_format: string | null;
  mode: WatermarkMode;
  position: WatermarkPosition;
  tile_spacing_x: number;
  tile_spacing_y: number;
  size_percent: number;
  opacity: number;
  rotation: number;
  margin_percent: number;
}

// A stored design. Numbers may come back as null when they were not finite.
export interface Watermark extends Omit<CreateWatermarkInput, NumberKey> {
  id: number;
  tile_spacing_x: number | null;
  tile_spacing_y: number | null;
  size_percent: number | null;
  opacity: number | null;
  rotation: number | null;
  margin_percent: number | null;
}

type NumberKey =
  | "tile_spacing_x"
  | "tile_spacing_y"
  | "size_percent"
  | "opacity"
  | "rotation"
  | "margin_percent";
