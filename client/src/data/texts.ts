// Captions of the generic screens (table view, filter panel, column sets, card, link picker): the
// language export by entry name, with the few captions only this client shows as its own fallback.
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
