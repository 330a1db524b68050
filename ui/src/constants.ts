// Title given to pages and rows created without one.
export const NEW_PAGE_TITLE = "Sem título";
