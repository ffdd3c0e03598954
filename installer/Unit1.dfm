object Form1: TForm1
  Left = 192
  Top = 107
  BorderStyle = bsDialog
  Caption = 'Vantrel: Screen\Video Capture Module by Orvana'
  ClientHeight = 125
  ClientWidth = 345
  Color = clBlack
  Font.Charset = ANSI_CHARSET
  Font.Color = clWhite
  Font.Height = -11
  Font.Name = 'Verdana'
  Font.Style = []
  OldCreateOrder = False
  Position = poDesktopCenter
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object lblConnect: TLabel
    Left = 59
    Top = 73
    Width = 232
    Height = 13
    Caption = 'Connect your PSP to your Computer'
    Font.Charset = ANSI_CHARSET
    Font.Color = clWhite
    Font.Height = -11
    Font.Name = 'Verdana'
    Font.Style = [fsBold]
    ParentFont = False
  end
  object Label1: TLabel
    Left = 8
    Top = 8
    Width = 330
    Height = 52
    Alignment = taCenter
    AutoSize = False
    Caption = 
      'This will install the Screen\Video Capture Module for Vantrel on' +
      'to your PSP. For more information on how to use this module and' +
      ' best practice please view the readme.txt file provided...'
    WordWrap = True
  end
  object Label2: TLabel
    Left = 98
    Top = 104
    Width = 153
    Height = 13
    Caption = 'Copyright (c) Orvana 2007'
  end
  object Button1: TButton
    Left = 136
    Top = 71
    Width = 81
    Height = 25
    Caption = 'Install'
    Font.Charset = ANSI_CHARSET
    Font.Color = clWhite
    Font.Height = -11
    Font.Name = 'Verdana'
    Font.Style = []
    ParentFont = False
    TabOrder = 0
    Visible = False
    OnClick = Button1Click
  end
  object Timer1: TTimer
    OnTimer = Timer1Timer
  end
  object Timer2: TTimer
    Interval = 50
    OnTimer = Timer2Timer
  end
end
