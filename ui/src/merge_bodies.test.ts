import { describe, expect, it } from "vitest";
import { mergeBodies } from "./merge_bodies";

const TEMPLATE = "## Pauta\n\n- \n\n## Decisões\n\n- \n\n## Action items\n\n- [ ] \n";
const NOTES = "\n## Resumo\n\nA equipe revisou o orçamento.\n\n## Transcrição\n\n[00:00] Olá a todos.\n";

describe("mergeBodies", () => {
  it.each([
    [
      "typing in a section while the meeting notes are written below",
      TEMPLATE,
      TEMPLATE.replace("## Pauta\n\n- \n", "## Pauta\n\n- orçamento de 2027\n"),
      TEMPLATE + NOTES,
      TEMPLATE.replace("## Pauta\n\n- \n", "## Pauta\n\n- orçamento de 2027\n") + NOTES,
    ],
    [
      "an outside edit of another paragraph",
      "um\n\ndois\n\ntrês\n",
      "um editado\n\ndois\n\ntrês\n",
      "um\n\ndois\n\ntrês por fora\n",
      "um editado\n\ndois\n\ntrês por fora\n",
    ],
    [
      "both sides changing the same line: the disk's first, then the editor's",
      "a\n\nlinha\n\nz\n",
      "a\n\nlinha minha\n\nz\n",
      "a\n\nlinha de fora\n\nz\n",
      "a\n\nlinha de fora\n\nlinha minha\n\nz\n",
    ],
    [
      "a deletion on the disk and an edit in the editor keeps the edit",
      "a\n\nb\n\nc\n",
      "a\n\nb mudado\n\nc\n",
      "a\n\nc\n",
      "a\n\nb mudado\n\nc\n",
    ],
    [
      "a deletion in the editor and an edit on the disk keeps the edit",
      "a\n\nb\n\nc\n",
      "a\n\nc\n",
      "a\n\nb de fora\n\nc\n",
      "a\n\nb de fora\n\nc\n",
    ],
    ["the same change on both sides appears once", "a\n", "a\nb\n", "a\nb\n", "a\nb\n"],
    [
      "the editor's added lines taken up by the disk with more after them appear once",
      "Início.\n",
      "Início.\n\nVeja isto\nlinha seguinte\n",
      "Início.\n\nVeja isto\nlinha seguinte\n\nDe fora.\n",
      "Início.\n\nVeja isto\nlinha seguinte\n\nDe fora.\n",
    ],
    [
      "the disk's added lines taken up by the editor with more after them appear once",
      "a\n",
      "a\nb\nc\n",
      "a\nb\n",
      "a\nb\nc\n",
    ],
    ["only the disk changed", "a\n", "a\n", "b\n", "b\n"],
    ["only the editor changed", "a\n", "b\n", "a\n", "b\n"],
    [
      "conflicting last lines without a final line end stay blocks of their own",
      "x\nfim",
      "x\nfim meu",
      "x\nfim de fora",
      "x\nfim de fora\n\nfim meu",
    ],
    ["CRLF line ends", "a\r\nb\r\n", "a\r\nb\r\nmeu\r\n", "fora\r\na\r\nb\r\n", "fora\r\na\r\nb\r\nmeu\r\n"],
  ])("%s", (_case, base, mine, disk, merged) => {
    expect(mergeBodies(base, mine, disk)).toBe(merged);
  });

  it("does not compound when an outside writer appends a line before every save", () => {
    // Each round the outside program appends a line, then the editor saves one more word typed
    // on the first line against the body it last wrote.
    let disk = "palavras:\n\ninício\n";
    let lastKnown = disk;
    const outside: string[] = [];
    for (let round = 1; round <= 50; round++) {
      outside.push(`linha de fora ${round}`);
      disk += `${outside.at(-1)}\n`;
      const mine = lastKnown.replace(/^palavras:(.*)\n/, `palavras:$1 p${round}\n`);
      disk = lastKnown = mergeBodies(lastKnown, mine, disk);
    }
    const words = Array.from({ length: 50 }, (_, i) => ` p${i + 1}`).join("");
    expect(disk).toBe(`palavras:${words}\n\ninício\n${outside.map((l) => `${l}\n`).join("")}`);
  });
});
