#!/usr/bin/env python3
# Writes the thirteen text tables of this folder byte for byte: a byte-order
# mark alone on line 1, CR LF after every line, one quoted entry per line.
# The committed .txt files are what the program embeds; run this after editing
# a text here and commit both.
import os

HERE = os.path.dirname(os.path.abspath(__file__))
BOM = "\ufeff"
EOL = "\r\n"
COMMON_SLOTS = ["", "KVX", "KVX-R5", "KVX-M2", "KVX-ZETA"]     # slots 0 to 4, every table

# (language name, Windows typeface, other-platform typeface), in index order.
LANGUAGES = [
    ('English', 'Arial', 'Arial'),
    ('Français', 'Arial', 'Arial'),
    ('Deutsch', 'Arial', 'Arial'),
    ('Español', 'Arial', 'Arial'),
    ('Italiano', 'Arial', 'Arial'),
    ('Nederlands', 'Arial', 'Arial'),
    ('Русский', 'Arial', 'Geneva CY'),
    ('Português', 'Arial', 'Arial'),
    ('简体中文', 'SimHei', 'STHeiti'),
    ('繁體中文', 'SimHei', 'STHeiti'),
    ('한국어', 'BatangChe', 'AppleGothic Regular'),
    ('日本語', 'MS UI Gothic', 'Osaka-Mono'),
]

# Slots 5 to 21 of each language table, in index order.
TEXTS = {
    'English': [
        'Updater Program',
        'OK',
        'Start',
        'Cancel',
        'Close',
        'Language Selections',
        'Please select a language.',
        'There is an error in the update file.',
        'Your %s is not connected.',
        'Updates the version of your %s firmware.',
        'Current Version: Ver. %d.%02d',
        'Update Version: Ver. %d.%02d',
        'Updating your %s firmware.',
        'Please wait for a few moments until the update process is complete.',
        'The update of your version of the %s firmware is now complete.',
        'An error has occurred.',
        'It was not possible to update the program.',
    ],
    'French': [
        'Programme de mise à jour',
        'OK',
        'Démarrer',
        'Annuler',
        'Fermer',
        'Sélection de langue',
        'Veuillez sélectionner une langue.',
        'Il y a une erreur dans le fichier de mise à jour.',
        "Votre %s n'est pas connecté.",
        'Met à jour la version du microprogramme de %s.',
        'Version actuelle: Ver. %d.%02d',
        'Version de mise à jour: Ver. %d.%02d',
        'Mise à jour du microprogramme de %s.',
        "Veuillez patienter un instant jusqu'à ce que le processus de mise à jour se termine.",
        'La mise à jour du microprogramme de %s est maintenant terminée.',
        "Une erreur s'est produite.",
        "La mise à jour du programme s'est révélé impossible.",
    ],
    'German': [
        'Aktualisierungsprogramm',
        'OK',
        'Start',
        'Abbrechen',
        'Schließen',
        'Sprachenwahl',
        'Bitte wählen Sie eine Sprache.',
        'Es gibt einen Fehler in der Aktualisierungsdatei.',
        'Ihr %s ist nicht angeschlossen.',
        'Aktualisiert die Version Ihrer %s Firmware.',
        'Gegenwärtige Version: Ver. %d.%02d',
        'Aktualisierte Version: Ver. %d.%02d',
        'Ihre %s-Firmware wird aktualisiert.',
        'Bitte warten Sie, bis die Aktualisierung abgeschlossen ist.',
        'Die Aktualisierung der Version Ihrer %s Firmware ist jetzt abgeschlossen.',
        'Ein Fehler ist aufgetreten.',
        'Das Programm kann nicht aktualisiert werden.',
    ],
    'Spanish': [
        'Programa actualizador',
        'Aceptar',
        'Iniciar',
        'Cancelar',
        'Cerrar',
        'Selección de idiomas',
        'Seleccione un idioma.',
        'Se ha producido un error en el archivo de actualización.',
        'Su %s no está conectado.',
        'Actualiza la versión del firmware del %s.',
        'Versión actual: Ver. %d.%02d',
        'Versión de actualización: Ver. %d.%02d',
        'Actualizando el firmware de su %s.',
        'Espere unos segundos hasta que el proceso de actualización haya finalizado.',
        'La actualización de la versión del firmware del %s ha finalizado.',
        'Se ha producido un error.',
        'No ha sido posible actualizar el programa.',
    ],
    'Italian': [
        'Programma di aggiornamento',
        'OK',
        'Start',
        'Annulla',
        'Chiudi',
        'Scelta della lingua',
        'Scegli una lingua.',
        'Si è verificato un errore nel file di aggiornamento.',
        'Il %s non è collegato.',
        'Aggiorna la versione del firmware del %s.',
        'Versione attualmente installata: %d.%02d',
        'Versione aggiornata: %d.%02d',
        'Aggiornamento del firmware del %s in corso.',
        'Si prega di attendere alcuni istanti sino a quando il processo di aggiornamento si completa.',
        "L'aggiornamento del %s è stato completato.",
        'Si è verificato un errore.',
        'Non è stato possibile aggiornare il programma.',
    ],
    'Dutch': [
        'Updateprogramma',
        'Akkoord',
        'Beginnen',
        'Annuleren',
        'Sluiten',
        'Taalkeuze',
        'Kies een taal a.u.b.',
        'Er is een fout in het updatebestand.',
        'Uw %s is niet aangesloten',
        'Werkt uw %s firmware bij.',
        'Huidige versie: Ver. %d.%02d',
        'Versie na de update: Ver. %d.%02d',
        'De firmware van uw %swordt bijgewerkt.',
        'Wacht even tot het updateproces voltooid is.',
        'Het bijwerken van de firmware van uw %s is nu gereed.',
        'Er is en fout opgetreden.',
        'Het was niet mogelijk het programma te updaten.',
    ],
    'Russian': [
        'Программа обновления',
        'ОК',
        'Запустить',
        'Отменить',
        'Закрыть',
        'Выбор языка',
        'Пожалуйста, выберите язык.',
        'Ошибка в файле обновления.',
        'Устройство %s не подсоединено.',
        'Обновляет версию Вашего встроенного программного обеспечения %s.',
        'Настоящая версия: Версия %d.%02d',
        'Обновленная версия: Версия %d.%02d',
        'Обновление Вашего встроенного программного обеспечения %s.',
        'Пожалуйста, немного подождите завершения процесса обновления. ',
        'Обновление версии Вашего встроенного программного обеспечения %s завершено.',
        'Произошла ошибка.',
        'Было невозможно обновить программу.',
    ],
    'Portuguese': [
        'Programa de Atualização',
        'OK',
        'Iniciar',
        'Cancelar',
        'Fechar',
        'Seleção do Idioma',
        'Seleccione um idioma.',
        'Houve um erro no arquivo de atualização.',
        'Seu %s não está conectado.',
        'Atualizar a versão do firmware do %s.',
        'Versão actual: Ver. %d.%02d',
        'Actualizar versão: Ver. %d.%02d',
        'Atualizando o firmware do seu% s.',
        'A executar a actualização. Aguarde até a actualização estar concluída.',
        'A versão foi actualizada.',
        'Houve um erro.',
        'Não é possível atualizar o programa.',
    ],
    'ChineseSimplified': [
        '升级程序',
        '确定',
        '开始',
        '取消',
        '关闭',
        '语言选择',
        '请选择一种语言。',
        '更新文件出错。',
        '没有连接%s。',
        '升级您的%s固件版本。',
        '当前版本：Ver. %d.%02d',
        '升级版本：Ver. %d.%02d',
        '升级您的%s固件。',
        '请稍候，等待更新过程完成。',
        '现在已完成%s固件的版本升级。',
        '出现错误。',
        '无法更新程序。',
    ],
    'ChineseTraditional': [
        '更新程式',
        '確定',
        '開始',
        '取消',
        '關閉',
        '語言選擇',
        '請選擇語言。',
        '檔案更新時出現錯誤。',
        '未連接 %s。',
        '更新%s韌體的版本。',
        '目前版本： %d.%02d版',
        '更新版本： %d.%02d版',
        '更新%s韌體。',
        '請等待片刻，直到更新程序完成。',
        '現已完成%s韌體的版本更新作業。',
        '發生錯誤。',
        '不能更新程式。',
    ],
    'Korean': [
        '업데이터 프로그램',
        'OK',
        '시작',
        '취소',
        '닫기',
        '언어',
        '언어를 선택하십시오',
        '업데이트 파일에 오류가 있습니다.',
        '%s가 연결되어 있지 않습니다.',
        '%s의 펌웨어 버전을 업데이트 합니다.',
        '현재 버전: Ver. %d.%02d',
        '업데이트 버전: Ver. %d.%02d',
        '%s의 펌웨어 업데이트 하기',
        '업데이트가 끝나기까지 잠시만 기다리십시오.',
        '버전 업데이트 되었습니다.',
        '오류가 발생했습니다.',
        '프로그램을 업데이트 하지 못했습니다.',
    ],
    'Japanese': [
        'アップデートプログラム',
        'OK',
        '開始',
        'キャンセル',
        '終了',
        '言語の選択',
        'ご使用になる言語を選択してください。',
        '更新ファイルにエラーがあります。',
        '%sは接続されていません。',
        '%sファームウェアのバージョンアップを行います。',
        '現在のバージョン\u3000：\u3000Ver%d.%02d',
        '更新バージョン\u3000：\u3000Ver%d.%02d',
        '%sファームウェアのアップデートを実行中です。',
        'アップデートが完了するまでしばらくお待ちください。',
        '%sファームウェアのアップデートが完了しました。',
        'エラーが発生しました。',
        'アップデートは行われませんでした。',
    ],
}


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_table(file_name, lines):
    with open(os.path.join(HERE, file_name), "w", encoding="utf-8", newline="") as table:
        table.write(BOM + EOL)
        for line in lines:
            table.write(line + EOL)


def language_table_lines(texts):
    assert len(texts) == 17
    slots = COMMON_SLOTS + texts
    return [":STR", "", quoted(slots[0]), ""] + [quoted(t) for t in slots[1:]] + ["", ":EOF"]


def language_list_lines():
    lines = []
    for marker, column in ((":FONT_WIN", 1), (":FONT_MAC", 2), (":LANG", 0)):
        lines += [marker, ""] + [quoted(language[column]) for language in LANGUAGES] + [""]
    return lines + [":EOF"]


def main():
    assert len(LANGUAGES) == 12 and len(TEXTS) == 12
    for name, texts in TEXTS.items():
        write_table(name + ".txt", language_table_lines(texts))
    write_table("LanguageList.txt", language_list_lines())


if __name__ == "__main__":
    main()
