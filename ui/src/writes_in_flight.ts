// The page's writes that have not answered yet, so that the program's end can wait for them.
const inFlight = new Set<Promise<unknown>>();

export function trackWrite<T>(write: Promise<T>): Promise<T> {
  inFlight.add(write);
  const done = () => inFlight.delete(write);
  write.then(done, done);
  return write;
}

// Resolves once every write started before or while waiting has answered, either way.
export async function writesAnswered(): Promise<void> {
  while (inFlight.size > 0) await Promise.allSettled([...inFlight]);
}
