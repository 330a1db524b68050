// Runs `work` in a task of its own once the next frame has been drawn, so that what the current
// task changed is on the screen before `work` starts; with `within`, after that many milliseconds
// at most (a hidden window draws no frame), and where frames are not offered, after `within` alone.
// Gives a function that cancels it.
export function afterFrame(work: () => void, within?: number): () => void {
  let done = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    if (done) return;
    done = true;
    work();
  };
  const frame =
    typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => !done && (timer = setTimeout(run, 0))) : null;
  const fallback = within === undefined ? null : setTimeout(run, within);
  return () => {
    done = true;
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    if (fallback !== null) clearTimeout(fallback);
  };
}
