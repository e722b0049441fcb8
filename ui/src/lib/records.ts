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
