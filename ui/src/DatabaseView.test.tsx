import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import DatabaseView from "./DatabaseView";
import { rowPassesFilter } from "./row_filter";
import { flush, stubApi } from "./test_api";
import type { DatabaseInfo, Row } from "./types";

const meetings: DatabaseInfo = {
  dir: "meetings",
  row_count: 3,
  schema: {
    name: "Meetings",
    properties: [
      { name: "Date", type: "date" },
      { name: "Status", type: "select", options: ["Agendada", "Feita"] },
      { name: "Duration", type: "number" },
    ],
  },
};

const row = (slug: string, title: string, props: Row["props"]): Row => ({
  rel_path: `databases/meetings/${slug}.md`,
  id: slug,
  title,
  props,
});

const rows: Row[] = [
  row("b", "beta", { Status: "Feita", Duration: 30 }),
  row("a", "Alfa", { Date: "2024-05-01", Duration: 5 }),
  row("c", "", { Status: "Agendada" }),
];

let stubs: ReturnType<typeof stubApi>;
let onOpenPage: ReturnType<typeof vi.fn<(p: string) => void>>;

beforeEach(() => {
  vi.useFakeTimers();
  stubs = stubApi();
  stubs.listDatabases.mockResolvedValue([meetings]);
  stubs.listRows.mockResolvedValue(rows);
  onOpenPage = vi.fn();
});

async function show(version = 0) {
  const view = render(<DatabaseView dir="meetings" vaultVersion={version} onOpenPage={onOpenPage} />);
  await flush();
  return view;
}

const titles = () =>
  [...document.querySelectorAll("tbody tr")].map((tr) => tr.querySelector("td button")?.textContent ?? tr.textContent);
const header = (name: string) => screen.getAllByRole("columnheader").find((th) => th.textContent!.startsWith(name))!;

describe("DatabaseView", () => {
  it("draws heading, columns and rows in the order received, empty titles as «Sem título»", async () => {
    await show();
    expect(screen.getByRole("heading").textContent).toBe("Meetings");
    expect(screen.getAllByRole("columnheader").map((th) => th.textContent)).toEqual(["Título", "Date", "Status", "Duration"]);
    expect(titles()).toEqual(["beta", "Alfa", "Sem título"]);
    fireEvent.click(screen.getByText("Alfa"));
    expect(onOpenPage).toHaveBeenCalledWith("databases/meetings/a.md");
    expect(screen.getByText("Alfa").title).toBe("Abrir página");
  });

  it("draws nothing for an unknown database and shows the empty text for one without rows", async () => {
    stubs.listDatabases.mockResolvedValueOnce([]);
    const { container, unmount } = await show();
    expect(container.innerHTML).toBe("");
    unmount();
    stubs.listRows.mockResolvedValue([]);
    await show();
    expect(screen.getByText("Nenhuma linha ainda — crie a primeira acima.")).toBeTruthy();
  });

  it.each([
    ["", ["beta", "Alfa", "Sem título"]],
    [" ", ["beta", "Alfa", "Sem título"]],
    ["status", ["beta", "Sem título"]],
    ["FEITA", ["beta"]],
    ["alfa", ["Alfa"]],
    ['"duration":5', ["Alfa"]],
    ["nada disso", []],
  ])("filter %j shows %j", async (filter, shown) => {
    await show();
    fireEvent.change(screen.getByPlaceholderText("Filtrar…"), { target: { value: filter } });
    expect(titles()).toEqual(shown);
  });

  it("sorts by a header: text ascending first, numbers descending first, third click restores the order", async () => {
    await show();
    const steps: [string, string[], string][] = [
      // The empty title sorts by its value, not by the «Sem título» shown for it.
      ["Título", ["Sem título", "Alfa", "beta"], "Título ↑"],
      ["Título", ["beta", "Alfa", "Sem título"], "Título ↓"],
      ["Título", ["beta", "Alfa", "Sem título"], "Título"],
      // Rows without the value go after the others in the ascending order, as the library ranks them.
      ["Duration", ["Sem título", "beta", "Alfa"], "Duration ↓"],
      ["Duration", ["Alfa", "beta", "Sem título"], "Duration ↑"],
    ];
    for (const [name, order, label] of steps) {
      fireEvent.click(header(name));
      expect(titles()).toEqual(order);
      expect(header(name).textContent).toBe(label);
    }
  });

  it("adds a column to the sort with Shift", async () => {
    stubs.listRows.mockResolvedValue([
      row("1", "x", { Status: "Feita", Duration: 1 }),
      row("2", "y", { Status: "Agendada", Duration: 2 }),
      row("3", "z", { Status: "Feita", Duration: 3 }),
    ]);
    await show();
    fireEvent.click(header("Status"));
    fireEvent.click(header("Duration"), { shiftKey: true });
    expect(titles()).toEqual(["y", "z", "x"]);
    expect(header("Status").textContent).toBe("Status ↑");
    expect(header("Duration").textContent).toBe("Duration ↓");
  });

  it("creates a row with the trimmed title, or «Sem título», and opens it after reloading", async () => {
    await show();
    const field = screen.getByPlaceholderText("Título da nova linha") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "  Kickoff  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(field.value).toBe("");
    await flush();
    fireEvent.click(screen.getByText("+ Nova"));
    await flush();
    expect(stubs.createRow.mock.calls).toEqual([
      ["meetings", "Kickoff"],
      ["meetings", "Sem título"],
    ]);
    expect(stubs.listRows).toHaveBeenCalledTimes(3);
    expect(onOpenPage).toHaveBeenCalledTimes(2);
  });

  it("commits a cell through setRowProperty and reloads; a rejected commit reloads nothing", async () => {
    await show();
    const select = document.querySelectorAll("tbody tr")[1].querySelector("select")!;
    fireEvent.change(select, { target: { value: "Feita" } });
    await flush();
    expect(stubs.setRowProperty).toHaveBeenCalledWith("databases/meetings/a.md", "Status", "Feita");
    expect(stubs.listRows).toHaveBeenCalledTimes(2);
    stubs.setRowProperty.mockRejectedValueOnce("io error: x");
    fireEvent.change(select, { target: { value: "" } });
    await flush();
    expect(stubs.setRowProperty).toHaveBeenLastCalledWith("databases/meetings/a.md", "Status", null);
    expect(stubs.listRows).toHaveBeenCalledTimes(2);
  });

  it("re-reads schema and rows at each vault change, keeping what it shows when a read fails", async () => {
    const { rerender } = await show();
    stubs.listDatabases.mockRejectedValueOnce("io error: x");
    rerender(<DatabaseView dir="meetings" vaultVersion={1} onOpenPage={onOpenPage} />);
    await flush();
    expect(stubs.listRows).toHaveBeenCalledTimes(1);
    expect(titles()).toEqual(["beta", "Alfa", "Sem título"]);
    stubs.listRows.mockResolvedValueOnce([row("d", "Delta", {})]);
    rerender(<DatabaseView dir="meetings" vaultVersion={2} onOpenPage={onOpenPage} />);
    await flush();
    expect(titles()).toEqual(["Delta"]);
  });
});

it("marks a text cell whose value the store refused with its message, until a value is taken", async () => {
  await show();
  const field = () => document.querySelectorAll("tbody tr")[0].querySelector("input[inputmode=decimal]") as HTMLInputElement;
  const enter = async (text: string) => {
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: text } });
    fireEvent.blur(field());
    await flush();
  };
  stubs.setRowProperty.mockRejectedValueOnce("io error: No space left on device");
  await enter("45");
  expect(field().value).toBe("45");
  expect(field().getAttribute("aria-invalid")).toBe("true");
  expect(field().title).toBe("erro ao salvar: io error: No space left on device");
  // A stored value, but the table cannot be read again: the cell is no longer marked.
  stubs.listDatabases.mockRejectedValueOnce("io error: x");
  await enter("46");
  expect(stubs.setRowProperty).toHaveBeenLastCalledWith("databases/meetings/b.md", "Duration", 46);
  expect(field().getAttribute("aria-invalid")).toBeNull();
  expect(field().title).toBe("");
});

it("keeps a field being typed in across a re-read", async () => {
  const { rerender } = await show();
  const field = document.querySelectorAll("tbody tr")[0].querySelector("input[inputmode=decimal]") as HTMLInputElement;
  fireEvent.focus(field);
  fireEvent.change(field, { target: { value: "77" } });
  stubs.listRows.mockResolvedValueOnce(structuredClone(rows));
  stubs.listDatabases.mockResolvedValueOnce([structuredClone(meetings)]);
  rerender(<DatabaseView dir="meetings" vaultVersion={1} onOpenPage={onOpenPage} />);
  await flush();
  expect(stubs.listRows).toHaveBeenCalledTimes(2);
  expect(field.isConnected).toBe(true);
  expect(field.value).toBe("77");
});

describe("rowPassesFilter", () => {
  it("matches the title, a space and the compact JSON of the properties", () => {
    const r = row("x", "Plano", { Tags: ["a", "b"], N: 1 });
    expect(rowPassesFilter(r, 'plano {"tags":["a","b"],"n":1}')).toBe(true);
    expect(rowPassesFilter(r, '"a", "b"')).toBe(false);
  });
});
