// The pages of the meetings database, whose page view carries the recorder bar (the
// vault's layout: "databases", then the meetings database's folder).
export const MEETING_PREFIX = "databases/meetings/";

// Title given to pages and rows created without one.
export const NEW_PAGE_TITLE = "Sem título";

// What a tree row or a table row shows for a title: an empty one reads as the title new pages
// are given.
export function shownTitle(title: string): string {
  return title === "" ? NEW_PAGE_TITLE : title;
}

// Shown before the store's message where a value the user gave could not be written (a page's
// footer, a table cell).
export const SAVE_ERROR_PREFIX = "erro ao salvar: ";

// Failed calls are neither shown nor retried: the view simply keeps what it shows. This is the
// one helper that lets a failure go, so that each place that does is found by its name; a
// failure the user must see (a page's save, a table cell's text) is not passed to it.
export const ignore = (): void => {};

// The events the native side sends to the page, by name.
export const EVENT = {
  audioLevel: "audio-level",
  recordingStatus: "recording-status",
  vaultChanged: "vault-changed",
  // The program is about to end: write what is unsaved, then call `quitFlushed`.
  quitRequested: "quit-requested",
} as const;

// The texts of the "recording-status" event; a failure is "error: " and its message.
export const REC_STATUS = {
  recording: "recording",
  transcribing: "transcribing",
  summarizing: "summarizing",
  done: "done",
} as const;
export const REC_ERROR_PREFIX = "error: ";

// How long the first frame waits for the page tree and the database list at start-up.
export const FIRST_FRAME_WAIT_MS = 1500;
