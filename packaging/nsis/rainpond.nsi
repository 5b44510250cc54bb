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
; installer's own memory (the screen saver that was active before) lives
; under HKCU\Software\Rainpond\Setup; the saver's settings under
; HKCU\Software\Lagunet are only touched by "Remove my settings".
;
; Silent use: Setup.exe /S installs with the defaults (Rainpond becomes the
; active screen saver); Uninstall.exe /S keeps the settings, and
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

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Rainpond"
!define DESKTOP_KEY "Control Panel\Desktop"
!define SETUP_KEY "Software\Rainpond\Setup"
!define SETTINGS_KEY "Software\Lagunet"
!define SCR_NAME "Rainpond.scr"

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
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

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
FunctionEnd

Section "Rainpond screen saver" SecSaver
  SectionIn RO
  SetOutPath "$SYSDIR"
  File "/oname=${SCR_NAME}" "${SCR}"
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
  ClearErrors
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${If} ${Errors}
    StrCpy $1 0
  ${Else}
    StrCpy $1 1
  ${EndIf}
  ; Installing again over Rainpond keeps what was active before the first
  ; install, rather than remembering Rainpond itself.
  ${If} $0 != "$SYSDIR\${SCR_NAME}"
    WriteRegDWORD HKCU "${SETUP_KEY}" "HadPreviousScreenSaver" $1
    WriteRegStr HKCU "${SETUP_KEY}" "PreviousScreenSaver" $0
  ${EndIf}
  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" "$SYSDIR\${SCR_NAME}"
SectionEnd

Section "un.Rainpond screen saver" SecUnSaver
  SectionIn RO
  Delete "$SYSDIR\${SCR_NAME}"

  ; Put the previous screen saver back, but only while Rainpond is still
  ; the active one: a saver the user chose since stays.
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${If} $0 == "$SYSDIR\${SCR_NAME}"
    ClearErrors
    ReadRegDWORD $1 HKCU "${SETUP_KEY}" "HadPreviousScreenSaver"
    ReadRegStr $2 HKCU "${SETUP_KEY}" "PreviousScreenSaver"
    ${If} ${Errors}
    ${OrIf} $1 != 1
      DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    ${Else}
      WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" $2
    ${EndIf}
  ${EndIf}
  DeleteRegKey HKCU "${SETUP_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Rainpond"

  DeleteRegKey HKLM "${UNINST_KEY}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

; The twelve values of the saver's settings; the key goes only when nothing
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
  DeleteRegKey /ifempty HKCU "${SETTINGS_KEY}"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecRemoveSettings} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
