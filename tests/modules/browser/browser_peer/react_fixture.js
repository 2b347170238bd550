// A React-controlled input holding "ab" whose state is shown beside it: a value set past
// React's own tracking leaves the state behind (and React puts the old value back).
import { createElement as h, useState } from 'react';
import { createRoot } from 'react-dom/client';

function App() {
  const [value, setValue] = useState('ab');
  return h('div', null, h('input', { id: 'ctl', value, onChange: (e) => setValue(e.target.value) }),
    h('span', { id: 'state' }, value));
}

createRoot(document.getElementById('root')).render(h(App));
