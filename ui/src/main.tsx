import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import App, { readLists, type Lists } from "./App";
import { FIRST_FRAME_WAIT_MS } from "./constants";

// The first frame shows the sidebar's lists when they come within FIRST_FRAME_WAIT_MS, so the
// window opens with its tree rather than an empty one a moment later; a slow listing never keeps
// the window blank for longer, and then arrives as the first reload's answer.
const lists = readLists();
const waited = new Promise<undefined>((resolve) => setTimeout(resolve, FIRST_FRAME_WAIT_MS));
Promise.race<Lists | undefined>([lists.catch(() => undefined), waited]).then((shown) => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App initial={shown ?? lists} />
    </StrictMode>,
  );
});
