#pragma once

// Slots of the language tables and the indices of the languages. A TextId is
// the slot number itself; the model name of model m (1 to 3) is slot m + 1.

enum TextId : int
{
    txtEmpty = 0,
    txtFamily,
    txtModel1,
    txtModel2,
    txtModel3,
    txtTitle,
    txtOk,
    txtStart,
    txtCancel,
    txtClose,
    txtLanguageHeading,
    txtSelectLanguage,
    txtUpdateFileError,
    txtNotConnected,
    txtUpdateOffer,
    txtCurrentVersion,
    txtUpdateVersion,
    txtUpdating,
    txtPleaseWait,
    txtComplete,
    txtErrorOccurred,
    txtUpdateFailed
};

constexpr int numTexts = 22;

// A language's combo-box item id is its index + 1.
enum LanguageIndex : int
{
    langEnglish = 0,
    langFrench,
    langGerman,
    langSpanish,
    langItalian,
    langDutch,
    langRussian,
    langPortuguese,
    langChineseSimplified,
    langChineseTraditional,
    langKorean,
    langJapanese
};

constexpr int numLanguages = 12;
