; The Windows installer of Rainpond. makensis is given, with -D:
;   VERSION  the program's version (major.minor.patch)
;   TARGET   amd64-unicode (64-bit Windows) or x86-unicode (32-bit Windows)
;   SCR      the Rainpond.scr built for that target
;   ICON     the program icon
;   OUTFILE  the installer to write
;   LICENSE  the licence text shown on the licence page
;
; It puts Rainpond.scr into the system directory, where the screen-saver
; settings of Windows list it, and the uninstaller into Program Files. The
; installer's own memory (the screen saver that was active before, and
; whether a screen saver was on at all) lives under
; HKCU\Software\Rainpond\Setup; the saver's settings under
; HKCU\Software\Lagunet are only touched by "Remove my settings".
;
; Making Rainpond the active screen saver also switches screen savers on
; and tells running programs (an open Screen Saver Settings window among
; them). When the installer runs as another account than the one logged on
; (elevated with an administrator's password), HKCU is that account's: it
; then changes no one's screen saver and says so, on the finish page or,
; when silent, in the details.
;
; Silent use: Setup.exe /S installs with the defaults (Rainpond becomes the
; active screen saver) and exits with 0, or with 3010 when a running saver's
; file could not be replaced before Windows restarts; Uninstall.exe /S keeps
; the settings, and
; Uninstall.exe /S /REMOVESETTINGS removes them too.

Unicode true
Target ${TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh
!include WinMessages.nsh

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Rainpond"
!define DESKTOP_KEY "Control Panel\Desktop"
!define SETUP_KEY "Software\Rainpond\Setup"
!define SETTINGS_KEY "Software\Lagunet"
!define SCR_NAME "Rainpond.scr"
!define SPI_SETSCREENSAVEACTIVE 17
; SPIF_UPDATEINIFILE | SPIF_SENDCHANGE
!define SPIF_STORE_AND_TELL 3

Var OtherAccount    ; 1: HKCU is not the logged-on user's
Var Replaced        ; "restart": the new saver is in place only after a restart
Var FinishText

Name "Rainpond"
OutFile "${OUTFILE}"
BrandingText "Rainpond ${VERSION}"
!if "${TARGET}" == "amd64-unicode"
  InstallDir "$PROGRAMFILES64\Rainpond"
!else
  InstallDir "$PROGRAMFILES\Rainpond"
!endif

; The same version resource as Rainpond.scr's.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "CompanyName" "Lagunet"
VIAddVersionKey /LANG=1033 "FileDescription" "Rainpond setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 The Rainpond developers"
VIAddVersionKey /LANG=1033 "ProductName" "Rainpond"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Rainpond is free software under the MIT licence. Press Continue to go on."
!define MUI_LICENSEPAGE_BUTTON "&Continue"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$FinishText"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The string SID of the user of the access token on the stack ("" when it
; cannot be read), on the stack.
!macro TOKEN_USER_SID UN
Function ${UN}TokenUserSid
  Exch $1
  Push $0
  Push $2
  Push $3
  Push $4
  StrCpy $0 ""
  StrCpy $2 0
  System::Call 'advapi32::GetTokenInformation(p r1, i 1, p 0, i 0, *i .r2)'
  ${If} $2 > 0
    System::Alloc $2
    Pop $3
    System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r3, i r2, *i .r4) i .r4'
    ${If} $4 <> 0
      ; TOKEN_USER begins with the SID's address.
      System::Call '*$3(p .r4)'
      System::Call 'advapi32::ConvertSidToStringSidW(p r4, *p .r2) i .r4'
      ${If} $4 <> 0
        System::Call 'kernel32::lstrcpynW(w .r0, p r2, i ${NSIS_MAX_STRLEN})'
        System::Call 'kernel32::LocalFree(p r2)'
      ${EndIf}
    ${EndIf}
    System::Free $3
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Exch $0
  Exch
  Pop $1
FunctionEnd

; $OtherAccount := 1 when this process's user differs from the user of the
; desktop's shell (the logged-on user); 0 when they are the same or either
; cannot be told (no shell, no access).
Function ${UN}CheckAccount
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $OtherAccount 0
  System::Call 'user32::GetShellWindow() p .r0'
  ${If} $0 P<> 0
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r1) p .r2'
    ${If} $2 P<> 0
      ; TOKEN_QUERY
      System::Call 'advapi32::OpenProcessToken(p r2, i 8, *p .r3) i .r1'
      ${If} $1 <> 0
        Push $3
        Call ${UN}TokenUserSid
        Pop $1
        System::Call 'kernel32::CloseHandle(p r3)'
        System::Call 'kernel32::GetCurrentProcess() p .r0'
        System::Call 'advapi32::OpenProcessToken(p r0, i 8, *p .r3) i .r0'
        ${If} $0 <> 0
          Push $3
          Call ${UN}TokenUserSid
          Pop $0
          System::Call 'kernel32::CloseHandle(p r3)'
          ${If} $0 != ""
          ${AndIf} $1 != ""
          ${AndIf} $0 != $1
            StrCpy $OtherAccount 1
          ${EndIf}
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro TOKEN_USER_SID ""
!insertmacro TOKEN_USER_SID "un."

; Screen savers on (1) or off (0) for the user, told to every program.
!macro SET_SCREEN_SAVE_ACTIVE ON
  System::Call 'user32::SystemParametersInfoW(i ${SPI_SETSCREENSAVEACTIVE}, i ${ON}, p 0, i ${SPIF_STORE_AND_TELL})'
  WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" "${ON}"
!macroend

; The chosen screen saver changed: programs that show it read it again.
!macro TELL_SCREEN_SAVER_CHANGED
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:${DESKTOP_KEY}" /TIMEOUT=2000
!macroend

Function .onInit
!if "${TARGET}" != "amd64-unicode"
  ; A 32-bit installer on 64-bit Windows would put the saver where 64-bit
  ; programs (the screen-saver settings among them) do not look.
  ${If} ${RunningX64}
    MessageBox MB_ICONSTOP|MB_OK "This is the installer for 32-bit Windows. Please use the 64-bit one." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!endif
  StrCpy $FinishText "Rainpond has been installed on your computer.$\r$\n$\r$\nClick Finish to close this wizard."
  Call CheckAccount
FunctionEnd

; A silent install whose saver is in place only after a restart says so in
; its exit code: 3010, ERROR_SUCCESS_REBOOT_REQUIRED.
Function .onInstSuccess
  ${If} $Replaced == "restart"
    SetErrorLevel 3010
  ${EndIf}
FunctionEnd

Section "Rainpond screen saver" SecSaver
  SectionIn RO
  SetOutPath "$SYSDIR"
  ; A saver that runs (Screen Saver Settings' preview, say) holds its file:
  ; it cannot be written over, but it can be moved aside, and the new one
  ; is in place at once (the running one goes on until it ends; the moved
  ; file is removed at the next restart). Only when even that fails is the
  ; new file put in place at the next restart, and the installer says so
  ; (exit code 3010 when silent). The moved file's name does not end in
  ; .scr, so that no list of screen savers shows it.
  StrCpy $Replaced ""
  ${If} ${FileExists} "$SYSDIR\${SCR_NAME}"
    ClearErrors
    Delete "$SYSDIR\${SCR_NAME}"
    ${If} ${Errors}
      StrCpy $0 1
      ${Do}
        StrCpy $1 "$SYSDIR\${SCR_NAME}.$0.old"
        ClearErrors
        Delete "$1"
        ClearErrors
        Rename "$SYSDIR\${SCR_NAME}" "$1"
        ${IfNot} ${Errors}
          Delete /REBOOTOK "$1"
          ; The new saver is in place: no restart is needed for it.
          SetRebootFlag false
          DetailPrint "${SCR_NAME} is in use: the running copy is removed when Windows restarts."
          ${Break}
        ${EndIf}
        IntOp $0 $0 + 1
      ${LoopUntil} $0 > 9
    ${EndIf}
  ${EndIf}
  ClearErrors
  SetOverwrite try
  File "/oname=${SCR_NAME}" "${SCR}"
  ${If} ${Errors}
    ; Still held and not movable: the new file waits beside it.
    ClearErrors
    File "/oname=${SCR_NAME}.new" "${SCR}"
    Rename /REBOOTOK "$SYSDIR\${SCR_NAME}.new" "$SYSDIR\${SCR_NAME}"
    DetailPrint "${SCR_NAME} is in use: the new version replaces it when Windows restarts."
    StrCpy $Replaced "restart"
    SetRebootFlag true
  ${EndIf}
  SetOverwrite on
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Rainpond screen saver"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Lagunet"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$SYSDIR\${SCR_NAME},0"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$SYSDIR" "/M=${SCR_NAME} /S=0K /G=0" $0 $1 $2
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  IntOp $0 $0 + $1
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Make Rainpond the active screen saver" SecActive
  ${If} $OtherAccount == 1
    DetailPrint "This installer runs as another account than the one logged on:"
    DetailPrint "choose Rainpond in Screen Saver Settings of the logged-on account."
    StrCpy $FinishText "Rainpond has been installed on your computer.$\r$\n$\r$\nThis installer ran as another account than the one logged on, so it did not change the screen saver. To use Rainpond, choose it in Screen Saver Settings.$\r$\n$\r$\nClick Finish to close this wizard."
    Return
  ${EndIf}
  ClearErrors
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${If} ${Errors}
    StrCpy $1 0
  ${Else}
    StrCpy $1 1
  ${EndIf}
  ClearErrors
  ReadRegStr $2 HKCU "${DESKTOP_KEY}" "ScreenSaveActive"
  ${If} ${Errors}
    StrCpy $3 0
  ${Else}
    StrCpy $3 1
  ${EndIf}
  ; Installing again over Rainpond keeps what was active before the first
  ; install, rather than remembering Rainpond itself.
  ${If} $0 != "$SYSDIR\${SCR_NAME}"
    WriteRegDWORD HKCU "${SETUP_KEY}" "HadPreviousScreenSaver" $1
    WriteRegStr HKCU "${SETUP_KEY}" "PreviousScreenSaver" $0
    WriteRegDWORD HKCU "${SETUP_KEY}" "HadScreenSaveActive" $3
    WriteRegStr HKCU "${SETUP_KEY}" "PreviousScreenSaveActive" $2
  ${EndIf}
  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" "$SYSDIR\${SCR_NAME}"
  !insertmacro SET_SCREEN_SAVE_ACTIVE 1
  !insertmacro TELL_SCREEN_SAVER_CHANGED
SectionEnd

Section "un.Rainpond screen saver" SecUnSaver
  SectionIn RO
  ; A saver that runs now (or a preview) is removed when Windows restarts,
  ; and so are copies an install moved aside while they ran.
  Delete /REBOOTOK "$SYSDIR\${SCR_NAME}"
  StrCpy $0 1
  ${Do}
    Delete /REBOOTOK "$SYSDIR\${SCR_NAME}.$0.old"
    IntOp $0 $0 + 1
  ${LoopUntil} $0 > 9
  ${If} ${RebootFlag}
    DetailPrint "${SCR_NAME} is in use: Windows removes it when it restarts."
  ${EndIf}

  ${If} $OtherAccount == 1
    DetailPrint "This uninstaller runs as another account than the one logged on:"
    DetailPrint "the screen saver of the logged-on account is left as it is."
  ${Else}
    Call un.RestoreScreenSaver
    DeleteRegKey HKCU "${SETUP_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Rainpond"
  ${EndIf}

  DeleteRegKey HKLM "${UNINST_KEY}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

; The values of the saver's settings (those of settings/SettingsTable.h, as
; tests/settings_table_test.cpp checks); the key goes only when nothing
; else is left in it.
Section /o "un.Remove my settings" SecRemoveSettings
  DeleteRegValue HKCU "${SETTINGS_KEY}" "DropNums"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "DropWeight"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "DropDuration"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "DropScale"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "SndThunder"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "SndBird"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "EffSailer"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "BackType"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "BackPic"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "RandomPlay"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "BackInterval"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "BackStretch"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "ShufflePlay"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "BackFill"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "MonitorMode"
  ; What full-screen runs keep for the next one (where a shuffle stands).
  DeleteRegKey HKCU "${SETTINGS_KEY}\State"
  DeleteRegKey /ifempty HKCU "${SETTINGS_KEY}"
SectionEnd

; Puts the previous screen saver back, but only while Rainpond is still the
; active one: a saver the user chose since stays. With no saver before and
; none on, screen savers go off again.
Function un.RestoreScreenSaver
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${If} $0 != "$SYSDIR\${SCR_NAME}"
    Return
  ${EndIf}
  ClearErrors
  ReadRegDWORD $1 HKCU "${SETUP_KEY}" "HadPreviousScreenSaver"
  ReadRegStr $2 HKCU "${SETUP_KEY}" "PreviousScreenSaver"
  ${If} ${Errors}
  ${OrIf} $1 != 1
    DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    StrCpy $1 0
  ${Else}
    WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" $2
  ${EndIf}
  ClearErrors
  ReadRegDWORD $3 HKCU "${SETUP_KEY}" "HadScreenSaveActive"
  ReadRegStr $4 HKCU "${SETUP_KEY}" "PreviousScreenSaveActive"
  ${If} ${Errors}
    ; Installed by an older version: it did not switch savers on.
  ${ElseIf} $3 == 1
  ${AndIf} $4 == 1
    !insertmacro SET_SCREEN_SAVE_ACTIVE 1
  ${ElseIf} $3 == 1
  ${OrIf} $1 != 1
    ; Off before, or no saver at all before.
    !insertmacro SET_SCREEN_SAVE_ACTIVE 0
  ${EndIf}
  !insertmacro TELL_SCREEN_SAVER_CHANGED
FunctionEnd

Function un.onInit
  Call un.CheckAccount
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecRemoveSettings} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
