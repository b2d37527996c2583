import { render, screen } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { RenderFailure } from './RenderFailure';

function Broken(): never {
  throw new TypeError('Objects are not valid as a React child');
}

it('a screen that fails while rendering gives way to one that says so, never an empty window', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  render(
    <RenderFailure>
      <Broken />
    </RenderFailure>,
  );
  expect(screen.getByRole('alert')).toHaveTextContent('Si è verificato un errore');
  expect(screen.getByText('Objects are not valid as a React child')).toBeInTheDocument();
  expect(screen.getByRole('button', { name: 'Ricarica' })).toBeInTheDocument();
});
