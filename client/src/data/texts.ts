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
  efield: "Заполните это поле",
  eemail: "Введите e-mail в виде name@example.ru",
  ephone: "Введите телефон цифрами, например +7 900 123-45-67",
  protected: "защищено",
  protectednote: "Эту запись нельзя удалить",
  added: "Запись добавлена",
  changed: "Изменения сохранены",
  deleted: "Запись удалена",
  deletedmany: "Удалено записей: %d",
  exported: "Список выгружен",
  qdeleteone: "Удалить «%s»?",
  qdeletesome: "Удалить отмеченные записи (%d): %s?",
  search: "Поиск",
  searchin: "Поиск по колонкам: %s",
  resetfilter: "Сбросить фильтр",
  nothingfound: "Ничего не найдено",
};

/** The text of an entry; the server's export wins over the client's own captions. */
export function text(name: string): string {
  const value = lngText(name);
  return value === name ? own[name] ?? name : value;
}
