import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import App, { readLists, type Lists } from "./App";
import { FIRST_FRAME_WAIT_MS, ignore } from "./constants";

// The first frame shows the sidebar's lists when they come within FIRST_FRAME_WAIT_MS, so the
// window opens with its tree rather than an empty one a moment later; a slow listing never keeps
// the window blank for longer, and then arrives as the first reload's answer; a failed one shows
// the window at once without them.
const lists = readLists();
const waited = new Promise<undefined>((resolve) => setTimeout(resolve, FIRST_FRAME_WAIT_MS));
Promise.race<Lists | void>([lists.catch(ignore), waited]).then((shown) => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App initial={shown ?? lists} />
    </StrictMode>,
  );
});
