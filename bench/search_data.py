#!/usr/bin/env python3
"""Fills a workspace database for the search benchmark: TICKETS tickets with MESSAGES messages each
of Russian or English support text drawn from several hundred distinct words whose frequencies fall
off as in natural text (Zipf: the word of rank r is drawn with a weight of 1/r). The same seed gives
the same data. Usage: search_data.py <app.db> [tickets] [messages per ticket]."""
import random
import sqlite3
import sys
import time

RU = """
я не в на что с и по а у меня как к это но из за мы вы все уже так же при для до от или если
было есть будет можно нужно нельзя очень ещё сейчас потом снова опять сегодня вчера завтра
здравствуйте спасибо пожалуйста добрый день вечер помогите подскажите проблема ошибка вопрос
заказ заказа заказу заказом заказы номер номера оплата оплаты оплатил оплатила оплатить счёт
счета счёту доставка доставки доставку курьер курьера адрес адреса телефон почта письмо письма
пароль пароля логин вход войти зайти кабинет кабинета личный аккаунт профиль страница страницы
сайт сайта приложение приложения телефона браузер браузере обновление обновления версия версии
работает работают сломался сломалась не_работает зависает вылетает грузится открывается
принтер принтера принтеру картридж картриджа бумага бумагу сканер сканера ноутбук ноутбука
компьютер компьютера монитор клавиатура мышь роутер интернет сеть сети подключение сервер
сервера база данных файл файла файлы документ документы договор договора акт акта накладная
возврат возврата вернуть деньги средства карта карты картой банк платёж платежа списание
товар товара товары размер цвет качество брак упаковка коробка склад склада наличие остаток
скидка промокод акция цена стоимость тариф подписка подписки продлить отменить отмена
менеджер менеджера оператор поддержка службы ответ ответа ответьте жду ждём срочно давно
неделю месяц дня часа минут время дата срок сроки вчерашний новый старый другой второй первый
клиент клиента компания компании отдел бухгалтерия бухгалтерии директор сотрудник сотрудники
отправил отправила получил получила пришло пришёл пришла отправить получить проверить
исправить настроить установить удалить изменить сменить указать прислать приложил скриншот
""".split()

EN = """
the a to and of i is in it for my you on this that with not be have can please we your are
was do but at from an as will what no if so order account payment invoice refund delivery
shipping address email password login error issue problem question help thanks thank hello hi
printer scanner laptop router network server database file document contract update version
app website page browser crash crashes broken working works doesn't cannot still again today
yesterday week month day hour time date urgent asap customer support manager team billing card
bank charge charged subscription plan cancel renew discount coupon price product item size color
quality damaged package box warehouse stock return exchange tracking number status received sent
send check fix install remove change attached screenshot phone call chat reply response waiting
""".split()

WORDS = [w.replace("_", " ") for w in RU] + EN


def message(rng, weights, cum):
    n = rng.randint(12, 30)
    words = rng.choices(WORDS, cum_weights=cum, k=n)
    text = " ".join(words)
    return text[0].upper() + text[1:] + "."


def main():
    path = sys.argv[1]
    tickets = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    per = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    rng = random.Random(20261216)
    # Ranks are shuffled once so that Russian and English words mix across the frequencies.
    order = list(range(len(WORDS)))
    rng.shuffle(order)
    weights = [0.0] * len(WORDS)
    for rank, i in enumerate(order, 1):
        weights[i] = 1.0 / rank
    cum = []
    total = 0.0
    for w in weights:
        total += w
        cum.append(total)
    now = int(time.time())
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA busy_timeout=5000")
    db.execute("BEGIN")
    names = ["Ольга", "Иван", "Пётр", "Anna", "John", "Мария", "Алексей", "Emma", "Сергей"]
    for t in range(1, tickets + 1):
        title = " ".join(rng.choices(WORDS, cum_weights=cum, k=rng.randint(2, 5)))
        db.execute(
            "INSERT INTO tickets (id, title, state, last, username, source, rand) "
            "VALUES (?, ?, ?, ?, ?, 'web', 'benchrandkey')",
            (t, title, t % 3, now - (tickets - t) * 60, f"{rng.choice(names)} {t % 997}"))
        db.executemany(
            "INSERT INTO topics (ticket, text, time, userid) VALUES (?, ?, ?, ?)",
            [(t, message(rng, weights, cum), now - (tickets - t) * 60 + k, k % 2)
             for k in range(per)])
    db.execute("COMMIT")
    print(f"{len(WORDS)} distinct words")


if __name__ == "__main__":
    main()
