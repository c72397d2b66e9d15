// The colour variables of both themes as CSS, from tokens.json; the build serves it as `virtual:tokens.css`.
import tokens from './tokens.json';

type Colours = Record<string, string>;

function declarations(colours: Colours): string {
  return Object.entries(colours)
    .map(([name, value]) => `  --${name}: ${value};`)
    .join('\n');
}

export function tokensCss(): string {
  const { light, dark } = tokens.colours as { light: Colours; dark: Colours };
  return `:root {\n${declarations(light)}\n}\nhtml[data-theme='dark'] {\n${declarations(dark)}\n}\n`;
}
