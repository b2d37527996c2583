import { createRoot } from 'react-dom/client';
import { Root } from './screens/Root';
import './styles.css';

createRoot(document.getElementById('root')!).render(<Root />);
