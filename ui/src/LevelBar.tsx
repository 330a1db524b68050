import { level_fill_percent } from "./format_elapsed";

export default function LevelBar({ label, value }: { label: string; value: number }) {
  return (
    <div className="flex items-center gap-1" title={label}>
      <span className="w-10 text-[10px] text-neutral-500 uppercase dark:text-neutral-400">{label}</span>
      <div className="h-1.5 w-20 overflow-hidden rounded-full bg-neutral-200 dark:bg-neutral-700">
        <div
          className="h-full bg-green-500 transition-[width] duration-150 ease-out"
          style={{ width: `${level_fill_percent(value)}%` }}
        />
      </div>
    </div>
  );
}
