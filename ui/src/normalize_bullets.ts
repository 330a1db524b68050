// The editor exports bullet lists with "* "; the vault's pages use "- ". Any "* " that opens a
// line (after indentation only) is a bullet marker, code blocks included.
export function normalize_bullets(markdown: string): string {
  return markdown.replace(/^([^\S\r\n\u2028\u2029]*)\* /gm, "$1- ");
}
