// Controller error texts: every code answers, exactly the documented codes have
// their own text, all in CP1251.
#include "fr_errors.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The expected texts are kept as UTF-8 and converted with iconv, so the check
// does not rely on the compiler's own charset conversion that built the library.
std::string ToCp1251(const char* utf8) {
    // The result is plain CP1251 bytes, ready to compare with the library's char strings.
    // iconv_open takes the target charset first and the source second, so swapping the two names
    // would reverse the conversion.
    iconv_t cd = iconv_open("CP1251", "UTF-8");
    EXPECT_NE(cd, (iconv_t)-1);
    // iconv takes a pointer to a non-const char pointer and moves it along, so the input is first
    // copied into a string that hands out a writable buffer.
    std::string in(utf8);
    // CP1251 uses one byte per character and UTF-8 at least one, so the output can't outgrow the
    // input. The extra byte keeps the vector non-empty even for an empty string.
    std::vector<char> out(in.size() * 2 + 1);
    char* src = in.data();
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // iconv returns (size_t)-1 when, for example, a character has no place in CP1251. The check is
    // non-fatal: the test is marked failed, the offending text is printed, and whatever was
    // converted so far is still returned.
    EXPECT_NE(rc, (size_t)-1) << utf8;
    // iconv has moved dst past the last byte written, so the difference is the converted length.
    // No terminator is written, which is why the length is passed explicitly.
    return std::string(out.data(), dst - out.data());
}

// Keyed by controller code, with the expected text in UTF-8. A code added here must also leave
// kGaps, and the count in the first test must follow. The u8 literals initialise const char* only
// before C++20, where their type becomes char8_t.
const std::map<int, const char*> kOwnTexts = {
    {0x00, u8"Ошибок нет"},
    {0x01, u8"Неверный формат сообщения"},
    {0x02, u8"Неверный формат поля"},
    {0x03, u8"Неверное дата/время"},
    {0x04, u8"Неверная контрольная сумма"},
    {0x05, u8"Неверный пароль передачи данных"},
    {0x06, u8"Ошибка кода команды"},
    {0x07, u8"Необходима команда \"Начало сеанса\""},
    {0x08, u8"Время изменилось более чем на 24 часа"},
    {0x09, u8"Превышена макс.длина строкового поля"},
    {0x0A, u8"Превышена макс.длина сообщения"},
    {0x0B, u8"Неправильная операция"},
    {0x0C, u8"Значение поля вне диапазона"},
    {0x0D, u8"Ошибочное состояние документа"},
    {0x0E, u8"Ошибочная длина строкового поля"},
    {0x0F, u8"Отрицательное состояние счетчика"},
    {0x10, u8"Превышена максимальная сумма операции"},
    {0x11, u8"Отрицательная сумма операции"},
    {0x12, u8"Отрицательная сумма в кассе"},
    {0x13, u8"Отрицательный итог дня"},
    {0x14, u8"Необходима сертификация"},
    {0x15, u8"Необходимо закрыть смену"},
    {0x16, u8"Печатающее устройство не готово"},
    {0x17, u8"Печатающее устройство не работает"},
    {0x18, u8"Принтер не готов к печати"},
    {0x19, u8"Нет бумаги"},
    {0x1A, u8"Необходима регистрация"},
    {0x1C, u8"Аппарат уже сертифицирован"},
    {0x1D, u8"Число перерегистраций исчерпано"},
    {0x1E, u8"Буфер содержит недопустимую команду принтера"},
    {0x1F, u8"Неверное G-поле"},
    {0x20, u8"Неверный вид платежа"},
    {0x21, u8"Таймаут приема в регистраторе"},
    {0x22, u8"Ошибка приема в регистраторе"},
    {0x23, u8"Неверное состояние регистратора"},
    {0x24, u8"Слишком много записей на документе"},
    {0x25, u8"Требуется открыть смену"},
    {0x26, u8"Требуется сбросить буфер"},
    {0x27, u8"Неверный индекс платежа"},
    {0x28, u8"Неверное состояние принтера"},
    {0x29, u8"Смена уже открыта"},
    {0x2A, u8"Таймаут вкладного листа"},
    {0x2B, u8"Неверная дата"},
    {0x2C, u8"Нет места для добавления отдела"},
    {0x2D, u8"Индекс отдела уже существует"},
    {0x2E, u8"Невозможно удалить отдел"},
    {0x2F, u8"Индекс отдела/составляющей не обнаружен"},
    {0x31, u8"Дата док.меньше использованной даты"},
    {0x32, u8"Необходима инициализация ФН"},
    {0x33, u8"Архив ФН переполнен"},
    {0x44, u8"КФН находится в сервисном режиме"},
    {0x45, u8"Регистрации исчерпаны"},
    {0x50, u8"Неверное состояние РПКУ"},
    {0x51, u8"Требуется распечатка РПКУ"},
    {0x52, u8"Ошибка РПКУ"},
    {0x60, u8"Ошибка 2D-кода"},
    {0x61, u8"Недопустимый тэг"},
    {0x62, u8"Отсутствует обязательный тэг"},
    {0x63, u8"Индекс налога вне диапазона 0,10,20"},
    {0x64, u8"Неверное контрольное число рег.номера ККТ"},
    {0x65, u8"Ошибка формата тега"},
    {0x66, u8"Неверный регистрационный номер ФН"},
    {0x67, u8"Отрицательный (ненулевой) ответ от ОФД"},
    {0x68, u8"Неверный размер тега"},
    {0x69, u8"Параметры команды противоречат друг другу"},
    {0x6A, u8"Необходимо синхронизировать дату/время ККТ и ПК"},
    {0x6F, u8"Нет ответа от ФН"},
    {0x70, u8"Некорректный этап применения ФН"},
    {0x71, u8"Неизвестная команда, параметры или неверный формат"},
    {0x72, u8"Неверное состояние ФН"},
    {0x73, u8"Ошибка ФН. Перезагрузите терминал"},
    {0x74, u8"Ошибка КС. Перезагрузите терминал"},
    {0x75, u8"Закончен срок эксплуатации ФН"},
    {0x77, u8"Неверные дата и/или время"},
    {0x78, u8"Нет запрошенных данных"},
    {0x79, u8"Некорректное значение параметров команды"},
    {0x7A, u8"Некорректная команда (ФФД 1.1)"},
    {0x7B, u8"Неразрешенные реквизиты (ФФД 1.1)"},
    {0x7C, u8"Дублирование данных"},
    {0x7D, u8"Нет данных,необходимых для корр.учета в ФН"},
    {0x7E, u8"Кол-во позиций в док.,превысило допустимый предел"},
    {0x80, u8"Превышение размеров TLV данных"},
    {0x81, u8"Нет транспортного соединения"},
    {0x82, u8"Исчерпан ресурс ФН"},
    {0x84, u8"Огран.ресурса ФН–исчерпан ресурс хран.док.для ОФД"},
    {0x85, u8"Огран.ресурса ФН–исчерпан ресурс ожидания передачи в ОФД"},
    {0x86, u8"Продолжительность смены более 24 часов"},
    {0x87, u8"Неверная разница во времени"},
    {0x88, u8"Некорректный реквизит"},
    {0x89, u8"Реквизит не соответствует установкам при регистрации"},
    {0x90, u8"Сообщение от ОФД не может быть принято ФН"},
    {0x93, u8"Отрицательный ответ сервиса обновления ключей проверки КМ"},
    {0x94, u8"Неизвестный ответ сервиса обновления ключей проверки КМ"},
    {0xA0, u8"Требуется повтор процедуры обновления ключей проверки КМ"},
    {0xA2, u8"Запрещена работа с маркированным товарами"},
    {0xA3, u8"Неверная последовательность команд группы Bxh"},
    {0xA4, u8"Работа с маркированными товарами временно заблокирована"},
    {0xA5, u8"Переполнена таблица хранения КМ"},
    {0xAC, u8"В блоке TLV отсутствуют необходимые реквизиты"},
    {0xAE, u8"Реквизит 2007 содержит КМ,который ранее не проверялся в ФН"},
};

// The documented list of codes without a text of their own, as ranges.
const std::vector<std::pair<int, int>> kGaps = {
    {0x1B, 0x1B}, {0x30, 0x30}, {0x34, 0x43}, {0x46, 0x4F}, {0x53, 0x5F},
    {0x6B, 0x6E}, {0x76, 0x76}, {0x7F, 0x7F}, {0x83, 0x83}, {0x8A, 0x8F},
    {0x91, 0x92}, {0x95, 0x9F}, {0xA1, 0xA1}, {0xA6, 0xAB}, {0xAD, 0xAD},
    {0xAF, 0xFF},
};

// Both ends of a range are inclusive, and a lone code is written as a pair of equal values such as
// {0x1B, 0x1B}. For example, 0x45 lies above 0x43 and below 0x46, so it matches no range and gives
// false, while 0x46 gives true.
bool IsGap(int code) {
    for (auto& r : kGaps)
        if (code >= r.first && code <= r.second) return true;
    return false;
}

// Walks all 256 values of a byte: 100 with their own text and 156 covered by the gap ranges.
TEST(ErrorTexts, EveryCodeAnswersItsOwnTextOrTheUnknownOne) {
    // A map silently drops a repeated key, so a code entered twice would show up here as a smaller
    // size.
    ASSERT_EQ(kOwnTexts.size(), 100u);
    const std::string unknown = ToCp1251(u8"Неизвестная ошибка");
    for (int code = 0; code < 256; ++code) {
        // Adds the code to any failure message inside the loop. It is printed in decimal, so 0x19
        // appears as 25.
        SCOPED_TRACE(code);
        const char* text = FR_ErrorText(code);
        // Fatal on purpose: the comparisons below build a std::string from this pointer, which is
        // undefined for null.
        ASSERT_NE(text, nullptr);
        auto own = kOwnTexts.find(code);
        // The two documented lists must be each other's complement.
        EXPECT_EQ(own == kOwnTexts.end(), IsGap(code));
        if (own != kOwnTexts.end())
            EXPECT_EQ(std::string(text), ToCp1251(own->second));
        else
            EXPECT_EQ(std::string(text), unknown);
        // The same constant on every call: callers keep the pointer.
        EXPECT_EQ(FR_ErrorText(code), text);
    }
}

// Codes wider than a byte, and negative ones, must give the same answer as their low byte: 0x119
// becomes 0x19, and 0x1C5 becomes 0xC5, which falls in the last gap.
TEST(ErrorTexts, OnlyTheLowByteCounts) {
    EXPECT_EQ(std::string(FR_ErrorText(0x119)), ToCp1251(u8"Нет бумаги"));
    EXPECT_EQ(std::string(FR_ErrorText(0x1C5)), ToCp1251(u8"Неизвестная ошибка"));
    // This and the next check compare pointers, not characters, so both calls must return the very
    // same constant. In two's complement -1 ends in the byte 0xFF and -256 in 0x00. A remainder by
    // 256 would not do, since -1 % 256 is -1 in C++.
    EXPECT_EQ(FR_ErrorText(-1), FR_ErrorText(0xFF));
    EXPECT_EQ(FR_ErrorText(-256), FR_ErrorText(0));
}

TEST(ErrorTexts, BytesAreCp1251WithTheEnDash) {
    // "Огран.ресурса ФН–..." : 'О' is 0xCE in CP1251, the en dash 0x96.
    const char* t84 = FR_ErrorText(0x84);
    // Plain char may be signed, in which case 0xCE would read as a negative number and never equal
    // the int constant. The cast keeps the value in 0 to 255.
    EXPECT_EQ((unsigned char)t84[0], 0xCE);
    const char* dash = strchr(t84, '\x96');
    ASSERT_NE(dash, nullptr);
    // The offset counts from zero, so 16 characters before the dash put it at index 16. This holds
    // only with one byte per character; in UTF-8 the Cyrillic letters would push it further.
    EXPECT_EQ(dash - t84, 16);  // "Огран.ресурса ФН" is 16 characters
    EXPECT_NE(strchr(FR_ErrorText(0x85), '\x96'), nullptr);
    // One byte per character: "Нет бумаги" is 10 bytes, not the 19 of UTF-8.
    EXPECT_EQ(strlen(FR_ErrorText(0x19)), 10u);
}

TEST(ErrorTexts, FormattedMessageIsExactInCp1251) {
    // The call below passes no buffer size, so the caller must provide room for the whole
    // formatted line and its terminator.
    char buf[256];
    // The format consumes three values in a fixed order: main code, second code, then the text of
    // the main code. A caller's format must therefore keep two integer conversions followed by %s.
    // The buffer is returned, so the call can be used directly as an expression.
    char* r = FR_ErrorFmtText(buf, "%02X:%02X %s", 0x25, 3);
    EXPECT_EQ(r, buf);
    EXPECT_EQ(std::string(buf), "25:03 " + ToCp1251(u8"Требуется открыть смену"));
    // Exact bytes of the start of the text: "Тр" is D2 F0 in CP1251.
    EXPECT_EQ((unsigned char)buf[6], 0xD2);
    // The prefix "25:03 " takes six bytes, indexes 0 to 5, so the text starts at index 6 and this
    // is its second letter.
    EXPECT_EQ((unsigned char)buf[7], 0xF0);

    // Both codes are cut to their low byte; the text follows the main code only.
    FR_ErrorFmtText(buf, "%02X:%02X %s", 0x119, 0x1FF);
    // The width in %02X is only a minimum, so uncut codes would print as 119:1FF. The text is the
    // one for 0x19, though 0xFF has only the unknown-error text.
    EXPECT_EQ(std::string(buf), "19:FF " + ToCp1251(u8"Нет бумаги"));

    // A caller's longer format with a line of its own before the code.
    FR_ErrorFmtText(buf, "Controller:\n%02X:%02X %s", 0x07, 0);
    // The literal words and the line break of the format must come through unchanged, as must the
    // quotation marks inside the text. The zero second code still prints as two digits.
    EXPECT_EQ(std::string(buf), "Controller:\n07:00 " + ToCp1251(u8"Необходима команда \"Начало сеанса\""));
}

} // namespace
