<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB" sourcelanguage="ru_RU">
<context>
    <name>Port</name>
    <message>
        <source>%1 — не последовательный порт.</source>
        <translation>%1 is not a serial port.</translation>
    </message>
    <message>
        <source>Нет прав на открытие %1. Вы состоите в группе %2, но не в этом сеансе: войдите в систему заново.</source>
        <translation>No permission to open %1. You are in the group %2, but not in this login yet: log in again.</translation>
    </message>
    <message>
        <source>Нет прав на открытие %1. Добавьте себя в группу %2 (sudo usermod -aG %2 $USER) и войдите в систему заново.</source>
        <translation>No permission to open %1. Add yourself to the group %2 (sudo usermod -aG %2 $USER) and log in again.</translation>
    </message>
    <message>
        <source>Нет прав на открытие %1. Разрешите доступ к устройству правилом udev.</source>
        <translation>No permission to open %1. Allow access to the device with a udev rule.</translation>
    </message>
    <message>
        <source>Порт занят другой программой.</source>
        <translation>The port is in use by another program.</translation>
    </message>
    <message>
        <source>Порт занят другой программой: %1.</source>
        <translation>The port is in use by another program: %1.</translation>
    </message>
    <message>
        <source>Устройство не найдено: плата не подключена. Как только она появится, окно её покажет.</source>
        <translation>No device is there: the board is not plugged in. The window shows it as soon as it comes.</translation>
    </message>
</context>
<context>
    <name>Res</name>
    <message>
        <source>Порт COM%d недоступен!</source>
        <translation>Port COM%d is not available!</translation>
    </message>
    <message>
        <source>Ошибка исполнения команды!</source>
        <translation>The board did not carry out the command!</translation>
    </message>
    <message>
        <source>Dovrix</source>
        <translation>Dovrix</translation>
    </message>
    <message>
        <source>&lt;все&gt;</source>
        <translation>&lt;all&gt;</translation>
    </message>
    <message>
        <source>Реле №</source>
        <translation>Relay #</translation>
    </message>
</context>
<context>
    <name>TfrmMain</name>
    <message>
        <source>Переключить</source>
        <translation>Pulse (1.5 s)</translation>
    </message>
    <message>
        <source>Включить</source>
        <translation>Switch on</translation>
    </message>
    <message>
        <source>Инвертировать</source>
        <translation>Invert</translation>
    </message>
    <message>
        <source>Выключить</source>
        <translation>Switch off</translation>
    </message>
    <message>
        <source>Основная</source>
        <translation>Main</translation>
    </message>
    <message>
        <source>COM-порты</source>
        <translation>COM ports</translation>
    </message>
    <message>
        <source>Входы</source>
        <translation>Inputs</translation>
    </message>
    <message>
        <source>Реле</source>
        <translation>Relays</translation>
    </message>
    <message>
        <source>Реле:</source>
        <translation>Relay:</translation>
    </message>
    <message>
        <source>Выключить все</source>
        <translation>Switch all off</translation>
    </message>
    <message>
        <source>Температура</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>Дата/время</source>
        <translation>Date/time</translation>
    </message>
    <message>
        <source>Синхронизировать с ПК</source>
        <translation>Sync with the PC</translation>
    </message>
    <message>
        <source>Сторожевой таймер (WDT)</source>
        <translation>Watchdog (WDT)</translation>
    </message>
    <message>
        <source>Период (сек):</source>
        <translation>Period (s):</translation>
    </message>
    <message>
        <source>Тек. значение (сек):</source>
        <translation>Current count (s):</translation>
    </message>
    <message>
        <source>Установить...</source>
        <translation>Arm...</translation>
    </message>
    <message>
        <source>Сбросить</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>Управляющее реле:</source>
        <translation>Control relay:</translation>
    </message>
    <message>
        <source>Автоматически управлять WDT</source>
        <translation>Control the WDT automatically</translation>
    </message>
    <message>
        <source>Режим работы</source>
        <translation>On timeout</translation>
    </message>
    <message>
        <source>Сброс компьютера</source>
        <translation>Reset the computer</translation>
    </message>
    <message>
        <source>Отключение нагрузки</source>
        <translation>Cut the load</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>COM-порт:</source>
        <translation>COM port:</translation>
    </message>
    <message>
        <source>Сворачивать при запуске</source>
        <translation>Start minimised</translation>
    </message>
    <message>
        <source>Отправить</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Скорость:</source>
        <translation>Baud rate:</translation>
    </message>
    <message>
        <source>Считать и очистить</source>
        <translation>Read and clear</translation>
    </message>
    <message>
        <source>Буфер отправки:</source>
        <translation>Send buffer:</translation>
    </message>
    <message>
        <source>Буфер приёма:</source>
        <translation>Receive buffer:</translation>
    </message>
    <message>
        <source>Dovrix v. </source>
        <translation>Dovrix v. </translation>
    </message>
    <message>
        <source>Не удалось сохранить настройки в %1!</source>
        <translation>The settings could not be saved to %1!</translation>
    </message>
    <message>
        <source>Считать</source>
        <comment>the received bytes</comment>
        <translation>Read</translation>
    </message>
    <message>
        <source>Изменить</source>
        <comment>the rate</comment>
        <translation>Set rate</translation>
    </message>
    <message>
        <source>Считать</source>
        <comment>the rate</comment>
        <translation>Read rate</translation>
    </message>
    <message>
        <source>Сторожевой таймер платы на COM%1 настроен на %2 сек и перестанет сбрасываться. Отключить его?</source>
        <translation>The watchdog of the board on COM%1 is armed with a period of %2 s and will no longer be restarted. Disarm it?</translation>
    </message>
    <message>
        <source>Отключить</source>
        <translation>Disarm</translation>
    </message>
    <message>
        <source>Оставить</source>
        <translation>Leave armed</translation>
    </message>
    <message>
        <source>Плата на COM%1 не подтвердила, что её сторожевой таймер отключён: он может сработать.</source>
        <translation>The board on COM%1 did not confirm that its watchdog is disarmed: it may still act.</translation>
    </message>
    <message>
        <source>Сторожевой таймер платы на COM%1 взведён на %2 сек (осталось %3 сек), и его никто не сбрасывает. Сбрасывать его отсюда?</source>
        <translation>The watchdog of the board on COM%1 is armed with a period of %2 s (%3 s left) and nothing restarts it. Keep it fed from now on?</translation>
    </message>
    <message>
        <source>Сбрасывать</source>
        <translation>Keep fed</translation>
    </message>
    <message>
        <source>Оставить</source>
        <comment>the watchdog unfed</comment>
        <translation>Leave it</translation>
    </message>
    <message>
        <source>Плата отсчитывает без сброса: сработает через %1 сек</source>
        <translation>The board counts down unfed: it acts in %1 s</translation>
    </message>
    <message>
        <source>Автоматическое управление включено, но этот сторожевой таймер окно не сбрасывает. Снимите флажок и поставьте его снова, чтобы сбрасывать таймер отсюда.</source>
        <translation>Automatic control is on, but the window does not restart this watchdog. Clear the box and tick it again to keep it fed from here.</translation>
    </message>
</context>
<context>
    <name>TfrmWDT</name>
    <message>
        <source>Сторожевой таймер (WDT)</source>
        <translation>Watchdog (WDT)</translation>
    </message>
    <message>
        <source>Период (сек):</source>
        <translation>Period (s):</translation>
    </message>
    <message>
        <source>Управляющее реле:</source>
        <translation>Control relay:</translation>
    </message>
    <message>
        <source>Режим работы</source>
        <translation>On timeout</translation>
    </message>
    <message>
        <source>Сброс компьютера</source>
        <translation>Reset the computer</translation>
    </message>
    <message>
        <source>Отключение нагрузки</source>
        <translation>Cut the load</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
