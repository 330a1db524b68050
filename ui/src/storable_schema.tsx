import { useLayoutEffect, useRef, useState } from "react";
import {
  BlockNoteSchema,
  createExtension,
  createHeadingBlockSpec,
  createImageBlockConfig,
  defaultBlockSpecs,
  defaultStyleSpecs,
  imageParse,
} from "@blocknote/core";
import {
  createReactBlockSpec,
  FileBlockWrapper,
  ImageBlock,
  ImageToExternalHTML,
  useResolveUrl,
  type ReactCustomBlockRenderProps,
} from "@blocknote/react";
import { Fragment, Slice, type Node as PmNode } from "prosemirror-model";
import { Plugin } from "prosemirror-state";

// A page file holds markdown, which has no underline, no colours, no alignment, no image width
// and no folding: the editor offers none of them, so that nothing the user makes is lost at the
// next load.

const { underline, textColor, backgroundColor, ...storableStyles } = defaultStyleSpecs;

type ImageProps = ReactCustomBlockRenderProps<typeof createImageBlockConfig>;

// The image as the library draws it, without the handles that resize it: markdown keeps no
// width. An image that cannot be shown (its address answers an error) is drawn as the empty
// image block, whose size lets it be selected and deleted; its address stays in the page.
function StorableImage(props: ImageProps) {
  const url = props.block.props.url;
  const [failed, setFailed] = useState<string | null>(null);
  if (url === "" || failed === url) {
    return <ImageBlock {...props} block={{ ...props.block, props: { ...props.block.props, url: "" } }} />;
  }
  const wrapper = { ...props, style: props.block.props.showPreview ? { width: "fit-content" } : undefined };
  return (
    <FileBlockWrapper {...(wrapper as unknown as Parameters<typeof FileBlockWrapper>[0])}>
      <div className="bn-visual-media-wrapper">
        <ImagePicture url={url} name={props.block.props.name} onFail={setFailed} />
      </div>
    </FileBlockWrapper>
  );
}

function ImagePicture({ url, name, onFail }: { url: string; name: string; onFail: (url: string) => void }) {
  const resolved = useResolveUrl(url);
  const src = resolved.loadingState === "loading" ? url : resolved.downloadUrl;
  const img = useRef<HTMLImageElement>(null);
  // A failure that came before the listener did is read off the element: a finished image with
  // no width that cannot be decoded (an image of no intrinsic size, some SVG, decodes).
  useLayoutEffect(() => {
    const el = img.current;
    if (el && src && el.complete && el.naturalWidth === 0) el.decode().catch(() => el.isConnected && onFail(url));
  }, [src, url, onFail]);
  return (
    <img
      ref={img}
      className="bn-visual-media"
      src={src}
      alt={name}
      contentEditable={false}
      draggable={false}
      onError={() => onFail(url)}
    />
  );
}

const storableImage = createReactBlockSpec(createImageBlockConfig, (config) => ({
  meta: { fileBlockAccept: ["image/*"] },
  render: StorableImage,
  parse: imageParse(config),
  toExternalHTML: ImageToExternalHTML,
  runsBefore: ["file"],
}));

const { toggleListItem, ...storableBlocks } = defaultBlockSpecs;

export const storableSchema = BlockNoteSchema.create({
  blockSpecs: {
    ...storableBlocks,
    heading: createHeadingBlockSpec({ allowToggleHeadings: false }),
    image: storableImage(),
  },
  styleSpecs: storableStyles,
});

// Every block's alignment back to the default, in what a paste or a drop brings in (table cells,
// whose alignment belongs to their column, keep theirs).
export function withoutAlignment(slice: Slice): Slice {
  return new Slice(unaligned(slice.content), slice.openStart, slice.openEnd);
}

function unaligned(fragment: Fragment): Fragment {
  const nodes: PmNode[] = [];
  let changed = false;
  fragment.forEach((node) => {
    const next = unalignedNode(node);
    if (next !== node) changed = true;
    nodes.push(next);
  });
  return changed ? Fragment.fromArray(nodes) : fragment;
}

function unalignedNode(node: PmNode): PmNode {
  if (node.isText) return node;
  const content = unaligned(node.content);
  const role = node.type.spec.tableRole;
  const aligned =
    role !== "cell" && role !== "header_cell" && "textAlignment" in node.attrs && node.attrs.textAlignment !== "left";
  if (!aligned && content === node.content) return node;
  const attrs = aligned ? { ...node.attrs, textAlignment: "left" } : node.attrs;
  return node.type.create(attrs, content, node.marks);
}

const pasteWithoutAlignment = createExtension({
  key: "pasteWithoutAlignment",
  prosemirrorPlugins: [new Plugin({ props: { transformPasted: (slice) => withoutAlignment(slice) } })],
});

// The options of the page editor that keep it to what a page file stores.
export const storableEditorOptions = {
  schema: storableSchema,
  extensions: [pasteWithoutAlignment],
};
