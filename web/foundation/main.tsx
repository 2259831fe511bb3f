import { createRoot } from 'react-dom/client';

function App() {
  return <div>岚笺 Quillet</div>;
}

createRoot(document.getElementById('root')!).render(<App />);
