// Title given to pages and rows created without one.
export const NEW_PAGE_TITLE = "Sem título";

// Failed calls are neither shown nor retried: the view simply keeps what it shows.
export const ignore = (): void => {};
