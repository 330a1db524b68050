import { screen } from "@testing-library/react";

// The row of a page in the tree, found by its title button.
export const row = (title: string) => screen.getByTitle(title).closest("div")!;
// One of that row's buttons, by its tooltip.
export const within = (title: string, tooltip: string) =>
  [...row(title).querySelectorAll<HTMLButtonElement>("button")].find((b) => b.title === tooltip)!;
