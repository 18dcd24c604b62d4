// Captions of the generic screens: the language export, with the client's own fallbacks.
// Used by the table view, filter panel, column sets, card and link picker.
import { text as lngText } from "../lang";

const own: Record<string, string> = {
  total: "Всего",
  pages: "Страницы",
  firstpage: "Первая страница",
  prevpage: "Предыдущая страница",
  nextpage: "Следующая страница",
  lastpage: "Последняя страница",
  colwidth: "Ширина колонки",
  checkall: "Отметить все",
  checkrow: "Отметить запись",
  moveup: "Выше",
  movedown: "Ниже",
  hidecol: "Скрыть",
  showcol: "Показать",
  not: "НЕ",
  column: "Колонка",
  compare: "Условие",
  value: "Значение",
};

/** The text of an entry; the server's export wins over the client's own captions. */
export function text(name: string): string {
  const value = lngText(name);
  return value === name ? own[name] ?? name : value;
}
