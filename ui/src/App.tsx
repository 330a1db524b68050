export default function App() {
  return (
    <div className="flex h-full items-center justify-center text-neutral-400">
      Selecione uma página ou database
    </div>
  );
}
