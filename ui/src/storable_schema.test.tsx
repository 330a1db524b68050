import { describe, expect, it } from "vitest";
import { BlockNoteEditor, getDefaultSlashMenuItems } from "@blocknote/core";
import { blockTypeSelectItems } from "@blocknote/react";
import { DOMParser } from "prosemirror-model";
import { storableEditorOptions, withoutAlignment } from "./storable_schema";

const editor = BlockNoteEditor.create(storableEditorOptions);

describe("the page editor's schema", () => {
  it("offers no folding block in the slash menu or the block type menu, and every other kind of block", () => {
    const slash = getDefaultSlashMenuItems(editor).map((item) => item.key);
    expect(slash.filter((key) => key.startsWith("toggle"))).toEqual([]);
    for (const key of ["heading", "heading_2", "heading_3", "bullet_list", "numbered_list", "check_list", "code_block", "image", "table"]) {
      expect(slash).toContain(key);
    }
    const turnInto = blockTypeSelectItems(editor);
    expect(turnInto.filter((item) => item.type === "toggleListItem" || item.props?.isToggleable)).toEqual([]);
    expect(turnInto.map((item) => item.type)).toContain("heading");
    expect(Object.keys(editor.schema.blockSchema)).not.toContain("toggleListItem");
    expect(Object.keys(editor.schema.blockSchema.heading.propSchema)).not.toContain("isToggleable");
  });

  it("reads markdown headings and images as before", () => {
    const blocks = editor.tryParseMarkdownToBlocks("## Dois\n\n![gato](https://example.com/gato.png)\n");
    expect(blocks.map((b) => b.type)).toEqual(["heading", "image"]);
    expect(blocks[1].props).toMatchObject({ url: "https://example.com/gato.png" });
    expect(editor.blocksToMarkdownLossy(blocks)).toBe("## Dois\n\n![gato](https://example.com/gato.png)\n");
  });

  it.each([
    ["a centred paragraph", '<p style="text-align: center">meio</p>'],
    ["a right-aligned heading", '<h2 style="text-align: right">direita</h2>'],
    ["a justified list item", '<ul><li style="text-align: justify">item</li></ul>'],
  ])("drops the alignment of %s from what is pasted", (_, html) => {
    const dom = document.createElement("div");
    dom.innerHTML = html;
    const slice = DOMParser.fromSchema(editor.pmSchema).parseSlice(dom);
    const aligned: string[] = [];
    slice.content.descendants((node) => {
      if (node.attrs.textAlignment !== undefined && node.attrs.textAlignment !== "left") aligned.push(node.type.name);
    });
    expect(aligned).not.toEqual([]);
    const pasted = withoutAlignment(slice);
    pasted.content.descendants((node) => {
      if (node.attrs.textAlignment !== undefined) expect(node.attrs.textAlignment).toBe("left");
    });
    expect(pasted.content.textBetween(0, pasted.content.size)).toBe(slice.content.textBetween(0, slice.content.size));
    expect([pasted.openStart, pasted.openEnd]).toEqual([slice.openStart, slice.openEnd]);
  });
});
